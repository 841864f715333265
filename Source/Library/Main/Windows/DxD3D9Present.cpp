// Screen presentation of the Direct3D 9 back end.
#include "Main/Windows/DxD3D9Present.h"

#include <algorithm>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsPresent.h"
#include "Main/DxLog.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9SysMemCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowLayered.h"
#include "Main/Windows/DxWindowQueries.h"

namespace ZiDaz {

D3D9PresentStateData D3D9PresentState;

namespace {

D3D9PresentStateData& P() {
    return D3D9PresentState;
}

ScreenModeSettingsData& Screen() {
    return GraphicsSystemState.ScreenModeSettings;
}

int NextPowerOfTwo(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

void ScreenSize(int* width, int* height) {
    GetScreenSize(width, height);
}

bool ScreenIsDrawTarget() {
    HandleValue target = GraphicsSystemState.DrawSettings.DrawTarget;
    return target == DX_TARGET_BACK_SCREEN || target == DX_TARGET_FRONT_SCREEN || target == 0;
}

// The surface's size, from its description.
bool SurfaceSize(IDirect3DSurface9* surface, int* width, int* height) {
    D3DSURFACE_DESC desc{};
    if (surface == nullptr || G_D3D_CallGetDesc(surface, &desc) < 0) return false;
    *width = static_cast<int>(desc.Width);
    *height = static_cast<int>(desc.Height);
    return true;
}

}  // namespace

IDirect3DSurface9* G_D3D9_ScreenSurface() {
    if (!G_D3D9_DeviceExists()) return nullptr;
    // The software screen's buffer only receives the processor's image; the device keeps drawing
    // into the back buffer.
    if (PresentSettings.SoftwareScreenSet) return G_D3D9_GetBackBufferSurface();
    return P().ScalingSurface ? P().ScalingSurface : G_D3D9_GetBackBufferSurface();
}

IDirect3DSurface9* G_D3D9_GetScalingBackBufferSurface() {
    return P().ScalingSurface;
}

namespace {

void ReleaseShownSizeChain() {
    D3D9PresentStateData& p = P();
    if (p.ShownSizeChain) p.ShownSizeChain->Release();
    p.ShownSizeChain = nullptr;
    p.ShownSizeChainWidth = p.ShownSizeChainHeight = 0;
    p.ShownSizeChainWindow = nullptr;
    p.ShownSizeChainInterval = 0;
}

}  // namespace

int G_D3D9_ReleaseScalingBackBuffer() {
    D3D9PresentStateData& p = P();
    ReleaseShownSizeChain();
    if (p.ScalingSurface) p.ScalingSurface->Release();
    if (p.ScalingTexture) p.ScalingTexture->Release();
    p.ScalingSurface = nullptr;
    p.ScalingTexture = nullptr;
    p.ScalingTextureWidth = p.ScalingTextureHeight = 0;
    p.ScalingTextureFormat = D3DFMT_UNKNOWN;
    return 0;
}

D3D9FormatList D3D9SoftwareScreenFormats(int colorType, D3DFORMAT row16, D3DFORMAT rowAlphaTest16,
                                         D3DFORMAT row32) {
    D3D9FormatList l{};
    const D3DFORMAT u = D3DFMT_UNKNOWN;
    switch (colorType) {
        case 0:
            l = {{D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, row16, u}};
            break;
        case 1:
            l = {{D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5, row16, u}};
            break;
        case 2:
            l = {{D3DFMT_A1R5G5B5, D3DFMT_R5G6B5, rowAlphaTest16, u, u}};
            break;
        case 3:
            l = {{D3DFMT_X8B8G8R8, row32, u, u, u}};
            break;
        case 4:
            l = {{row32, u, u, u, u}};
            break;
        default:
            l = {{u, u, u, u, u}};
            break;
    }
    return l;
}

namespace {

// The scaling texture's format for the software screen: the first of its colour type's formats
// the adapter takes as a texture.
D3DFORMAT ChooseSoftwareScreenFormat() {
    const D3D9FormatList list = D3D9SoftwareScreenFormats(
        PresentSettings.SoftwareScreenColorType, D3D9BackEnd.formats[kTexFmtPlain16],
        D3D9BackEnd.formats[kTexFmtAlphaTest16], D3D9BackEnd.formats[kTexFmtPlain32]);
    for (D3DFORMAT f : list.formats) {
        if (f == D3DFMT_UNKNOWN) break;
        if (SUCCEEDED(G_D3D9_CheckDeviceFormat(0, D3DDEVTYPE_HAL, G_D3D9_GetDisplayFormat(), 0,
                                               D3DRTYPE_TEXTURE, f)))
            return f;
    }
    return D3DFMT_UNKNOWN;
}

}  // namespace

int G_D3D9_EnsureScalingBackBuffer() {
    D3D9PresentStateData& p = P();
    if (p.ScalingSurface != nullptr) return 0;
    if (!G_D3D9_DeviceExists()) return -1;
    Backend_FlushVertexBatch(0);
    G_D3D9_CloseScene();
    const bool software = PresentSettings.SoftwareScreenSet != 0;
    int width = 0, height = 0;
    ScreenSize(&width, &height);
    // The software screen is copied in whole from the processor's image: multisampling has
    // nothing to smooth there.
    if (software) {
        D3D9BackEnd.multiSampleType = D3DMULTISAMPLE_NONE;
        D3D9BackEnd.multiSampleQuality = 0;
    }
    const D3DFORMAT format = software ? ChooseSoftwareScreenFormat() : G_D3D9_GetDisplayFormat();
    D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE;
    DWORD quality = 0;
    G_D3D9_GetScreenMultisample(&samples, &quality);
    // Without multisampling the buffer is a texture, so that full screen can draw it filtered.
    if (samples == D3DMULTISAMPLE_NONE && (!software || format != D3DFMT_UNKNOWN)) {
        int textureWidth = width, textureHeight = height;
        if (GraphicsSystemState.PowerOfTwoTexturesOnly) {
            textureWidth = NextPowerOfTwo(width);
            textureHeight = NextPowerOfTwo(height);
        }
        IDirect3DTexture9* texture = nullptr;
        // The software screen's texture is written by UpdateSurface, never drawn into.
        HRESULT hr = G_D3D9_CreateTexture(
            static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1,
            software ? 0 : D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture, nullptr);
        if (hr < 0 || texture == nullptr) {
            WriteLogFormatUtf16(
                u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  "
                u"SizeX:%d  SizeY:%d \n",
                static_cast<int>(format), textureWidth, textureHeight);
        } else {
            p.ScalingTexture = texture;
            p.ScalingTextureWidth = textureWidth;
            p.ScalingTextureHeight = textureHeight;
            p.ScalingTextureFormat = format;
            if (G_D3D9_GetSurfaceLevelDirect(texture, 0, &p.ScalingSurface) < 0 ||
                p.ScalingSurface == nullptr) {
                WriteLogTextUtf16(
                    u"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
                G_D3D9_ReleaseScalingBackBuffer();
                return -1;
            }
        }
    }
    IDirect3DSurface9* back = G_D3D9_GetBackBufferSurface();
    if (software) {
        // Nothing the device drew is shown: the back buffer only starts black.
        if (p.ScalingSurface == nullptr) return -1;
        if (back != nullptr) G_D3D9_ColorFill(back, nullptr, 0);
        return 0;
    }
    if (p.ScalingSurface == nullptr) {
        HRESULT hr =
            G_D3D9_CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                      samples, quality, FALSE, &p.ScalingSurface, nullptr);
        if (hr < 0 || p.ScalingSurface == nullptr) {
            p.ScalingSurface = nullptr;
            WriteLogTextUtf16(u"サブバックバッファの作成に失敗しました\n");
            return -1;
        }
    }
    // What was drawn into the back buffer so far moves into the new buffer; the back buffer then
    // starts black.
    int backWidth = 0, backHeight = 0;
    if (back != nullptr && SurfaceSize(back, &backWidth, &backHeight)) {
        RECT r{0, 0, width < backWidth ? width : backWidth,
               height < backHeight ? height : backHeight};
        G_D3D9_StretchRect(back, &r, p.ScalingSurface, &r, D3DTEXF_NONE);
        G_D3D9_ColorFill(back, nullptr, 0);
    }
    // The screen is drawn into the new buffer from now on; a graph being drawn into stays the
    // target until the program changes it.
    // Through the state cache, so that a re-send of every cached state (the device's set-up
    // right after its start makes the buffer) keeps the new buffer as the target.
    if (ScreenIsDrawTarget()) {
        G_D3D9_ChangeRenderTarget(p.ScalingSurface, 0);
        Backend_ApplyClipRect();
    }
    return 0;
}

bool ComputePresentSource(int screenWidth, int screenHeight, int subRectSet, const RECT& subRect,
                          RECT* source) {
    RECT r{0, 0, screenWidth, screenHeight};
    if (subRectSet) {
        const RECT screen = r;
        r = RECT{std::min(subRect.left, subRect.right), std::min(subRect.top, subRect.bottom),
                 std::max(subRect.left, subRect.right), std::max(subRect.top, subRect.bottom)};
        ClipRectangle(&r, &screen);
    }
    *source = r;
    return r.right > r.left && r.bottom > r.top;
}

bool D3D9FlipPacesWithVBlank(int skipPresent, int keepRunningInactive, int waitVSyncOff) {
    return skipPresent && keepRunningInactive && !waitVSyncOff;
}

int G_D3D9_EnsureScalingBackBufferInFullScreen() {
    if (IsExclusiveFullScreen()) G_D3D9_EnsureScalingBackBuffer();
    return 0;
}

namespace {
D3D9PresentRects ComputeWindowedPresentRectsUnderToolbar(int screenWidth, int screenHeight,
                                                         double scaleX, double scaleY,
                                                         const RECT& client, int emulate320x240,
                                                         int centred);
}  // namespace

D3D9PresentRects ComputeWindowedPresentRects(int screenWidth, int screenHeight, double scaleX,
                                             double scaleY, const RECT& client, int emulate320x240,
                                             int toolbarHeight, int centred) {
    // A toolbar takes the top of the client area: the screen is placed in the rest, below it.
    RECT below = client;
    below.bottom -= toolbarHeight;
    D3D9PresentRects r = ComputeWindowedPresentRectsUnderToolbar(
        screenWidth, screenHeight, scaleX, scaleY, below, emulate320x240, centred);
    r.Dest.top += toolbarHeight;
    r.Dest.bottom += toolbarHeight;
    return r;
}

D3D9PresentRects ComputeProgramWindowPresentRects(int screenWidth, int screenHeight, double scaleX,
                                                  double scaleY, int dpiX, int dpiY,
                                                  int emulate320x240) {
    const double sx = scaleX * (dpiX > 0 ? dpiX : 96) / 96.0;
    const double sy = scaleY * (dpiY > 0 ? dpiY : 96) / 96.0;
    D3D9PresentRects r{};
    r.Source = RECT{0, 0, screenWidth, screenHeight};
    r.Dest = RECT{0, 0, static_cast<LONG>(screenWidth * sx), static_cast<LONG>(screenHeight * sy)};
    if (emulate320x240) {
        r.Source = RECT{0, 0, 320, 240};
        r.Dest = RECT{0, 0, static_cast<LONG>(640 * sx), static_cast<LONG>(480 * sy)};
    }
    return r;
}

namespace {

D3D9PresentRects ComputeWindowedPresentRectsUnderToolbar(int screenWidth, int screenHeight,
                                                         double scaleX, double scaleY,
                                                         const RECT& client, int emulate320x240,
                                                         int centred) {
    D3D9PresentRects r{};
    r.Source = RECT{0, 0, screenWidth, screenHeight};
    if (emulate320x240) {
        r.Source = RECT{0, 0, 320, 240};
        r.Dest = RECT{0, 0, static_cast<LONG>(640 * scaleX), static_cast<LONG>(480 * scaleY)};
        return r;
    }
    const int w = static_cast<int>(screenWidth * scaleX);
    const int h = static_cast<int>(screenHeight * scaleY);
    r.Dest = RECT{0, 0, w, h};
    // A scaled screen sits in the middle of the client area, as the software and Direct3D 11
    // paths show it and where the mouse is mapped, at its own size: an edge a pixel or two short
    // of the client's is left there, for an image stretched onto the client's edges would stand
    // up to a pixel beside the point the mouse reads. A maximised window's image at the factor 1
    // stands in the middle as well.
    if (w != screenWidth || h != screenHeight || centred != 0) {
        const int cw = client.right - client.left, ch = client.bottom - client.top;
        r.Dest.left = (cw - w) / 2;
        r.Dest.top = (ch - h) / 2;
        r.Dest.right = r.Dest.left + w;
        r.Dest.bottom = r.Dest.top + h;
    }
    return r;
}

// Fills the client area outside the presented rectangle with the background colour.
void PaintBorderStrips(HWND window, const RECT& client, const RECT& dest) {
    if (SystemApi.GetDC == nullptr) return;
    HDC dc = SystemApi.GetDC(window);
    if (dc == nullptr) return;
    const RECT strips[4] = {
        {client.left, client.top, client.right, dest.top},
        {client.left, dest.bottom, client.right, client.bottom},
        {client.left, dest.top, dest.left, dest.bottom},
        {dest.right, dest.top, client.right, dest.bottom},
    };
    FillWithBackgroundColor(dc, strips, 4);
    SystemApi.ReleaseDC(window, dc);
}

// Draws the `source` rectangle of the scaling texture into `dest` of `target` as one quad,
// unblended, sampled by the nearest texel (`point`) or bilinearly. The nearest texel is the one
// the software presentation picks: the coordinates are moved off the texels' edges
// (NearestPixelSampleShift). Every state it changes is put back. A negative result when the
// draw failed.
HRESULT DrawScalingTexture(IDirect3DSurface9* target, const RECT& dest, const RECT& source,
                           bool point) {
    D3D9PresentStateData& p = P();
    IDirect3DDevice9* device = D3D9Api.device;
    // What the quad changes is kept and put back, so that the state the drawing back end caches
    // stays true.
    IDirect3DSurface9* targets[8] = {};
    const DWORD rtCount = static_cast<DWORD>(
        GraphicsSystemState.RenderTargetCount > 0 ? GraphicsSystemState.RenderTargetCount : 1);
    for (DWORD i = 0; i < rtCount && i < 8; ++i) device->GetRenderTarget(i, &targets[i]);
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    struct Kept {
        int kind;  // 0 render state, 1 sampler 0, 2 stage 0, 3 stage 1
        DWORD state;
        DWORD value;
    } kept[] = {
        {0, D3DRS_ZENABLE, 0},
        {0, D3DRS_ALPHABLENDENABLE, 0},
        {0, D3DRS_ALPHATESTENABLE, 0},
        {0, D3DRS_CULLMODE, 0},
        {0, D3DRS_FOGENABLE, 0},
        {0, D3DRS_LIGHTING, 0},
        {1, D3DSAMP_MAGFILTER, 0},
        {1, D3DSAMP_MINFILTER, 0},
        {1, D3DSAMP_MIPFILTER, 0},
        {1, D3DSAMP_ADDRESSU, 0},
        {1, D3DSAMP_ADDRESSV, 0},
        {2, D3DTSS_COLOROP, 0},
        {2, D3DTSS_COLORARG1, 0},
        {2, D3DTSS_ALPHAOP, 0},
        {2, D3DTSS_ALPHAARG1, 0},
        {2, D3DTSS_TEXCOORDINDEX, 0},
        {2, D3DTSS_TEXTURETRANSFORMFLAGS, 0},
        {3, D3DTSS_COLOROP, 0},
        {3, D3DTSS_ALPHAOP, 0},
    };
    for (Kept& k : kept) {
        if (k.kind == 0)
            device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(k.state), &k.value);
        else if (k.kind == 1)
            device->GetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(k.state), &k.value);
        else
            device->GetTextureStageState(static_cast<DWORD>(k.kind - 2),
                                         static_cast<D3DTEXTURESTAGESTATETYPE>(k.state), &k.value);
    }
    IDirect3DBaseTexture9* texture0 = nullptr;
    device->GetTexture(0, &texture0);
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    device->GetVertexShader(&vertexShader);
    device->GetPixelShader(&pixelShader);
    DWORD fvf = 0;
    device->GetFVF(&fvf);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    device->GetVertexDeclaration(&declaration);

    G_D3D9_SetRenderTarget(0, target);
    for (DWORD i = 1; i < rtCount && i < 8; ++i) G_D3D9_SetRenderTarget(i, nullptr);
    G_D3D9_OpenScene();
    const DWORD filter = point ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    G_D3D9_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    G_D3D9_SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    G_D3D9_SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    G_D3D9_SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    G_D3D9_SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    G_D3D9_SetRenderState(D3DRS_ZENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    G_D3D9_SetRenderState(D3DRS_FOGENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_LIGHTING, FALSE);
    G_D3D9_SetVertexShader(nullptr);
    G_D3D9_SetPixelShader(nullptr);
    G_D3D9_SetStreamSource(0, nullptr, 0, 0);
    G_D3D9_SetIndices(nullptr);
    // Stage 0 draws the texture as it is; stage 1 ends the cascade.
    G_D3D9_SetTexture(0, p.ScalingTexture);
    G_D3D9_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    G_D3D9_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    G_D3D9_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    G_D3D9_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    G_D3D9_SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    G_D3D9_SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    G_D3D9_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    G_D3D9_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    G_D3D9_SetFVF(0x144);
    struct Vertex {
        float x, y, z, rhw;
        DWORD color;
        float u, v;
    };
    static_assert(sizeof(Vertex) == 28);
    const double tw = p.ScalingTextureWidth, th = p.ScalingTextureHeight;
    const double shiftX =
        point ? NearestPixelSampleShift(source.right - source.left, dest.right - dest.left) : 0.0;
    const double shiftY =
        point ? NearestPixelSampleShift(source.bottom - source.top, dest.bottom - dest.top) : 0.0;
    const float u1 = static_cast<float>((source.left + shiftX) / tw);
    const float v1 = static_cast<float>((source.top + shiftY) / th);
    const float u2 = static_cast<float>((source.right + shiftX) / tw);
    const float v2 = static_cast<float>((source.bottom + shiftY) / th);
    const float x1 = static_cast<float>(dest.left) - 0.5f, y1 = static_cast<float>(dest.top) - 0.5f;
    const float x2 = static_cast<float>(dest.right) - 0.5f;
    const float y2 = static_cast<float>(dest.bottom) - 0.5f;
    const Vertex quad[4] = {
        {x1, y1, 0.0f, 1.0f, 0xFFFFFFFF, u1, v1},
        {x2, y1, 0.0f, 1.0f, 0xFFFFFFFF, u2, v1},
        {x1, y2, 0.0f, 1.0f, 0xFFFFFFFF, u1, v2},
        {x2, y2, 0.0f, 1.0f, 0xFFFFFFFF, u2, v2},
    };
    HRESULT hr = G_D3D9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    G_D3D9_CloseScene();

    for (DWORD i = 0; i < rtCount && i < 8; ++i) {
        if (i == 0 || targets[i] != nullptr) G_D3D9_SetRenderTarget(i, targets[i]);
        if (targets[i]) targets[i]->Release();
    }
    for (const Kept& k : kept) {
        if (k.kind == 0)
            G_D3D9_SetRenderState(static_cast<D3DRENDERSTATETYPE>(k.state), k.value);
        else if (k.kind == 1)
            G_D3D9_SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(k.state), k.value);
        else
            G_D3D9_SetTextureStageState(static_cast<DWORD>(k.kind - 2),
                                        static_cast<D3DTEXTURESTAGESTATETYPE>(k.state), k.value);
    }
    G_D3D9_SetTexture(0, texture0);
    if (texture0) texture0->Release();
    G_D3D9_SetVertexShader(vertexShader);
    if (vertexShader) vertexShader->Release();
    G_D3D9_SetPixelShader(pixelShader);
    if (pixelShader) pixelShader->Release();
    if (declaration) {
        G_D3D9_SetVertexDeclaration(declaration);
        declaration->Release();
    } else {
        G_D3D9_SetFVF(fvf);
    }
    G_D3D9_SetViewport(&viewport);
    return hr;
}

}  // namespace

int G_D3D9_TransferScalingBackBuffer(const RECT* source) {
    D3D9PresentStateData& p = P();
    ComputeFullScreenPresentRect();
    const RECT dest = Screen().PresentRect;
    IDirect3DSurface9* back = G_D3D9_GetBackBufferSurface();
    const bool point = Screen().ScalingFilter == 1;
    if (p.ScalingTexture == nullptr) {
        D3DTEXTUREFILTERTYPE filter = D3DTEXF_POINT;
        D3DCAPS9 caps{};
        if (!point && G_D3D9_GetDeviceCaps(&caps) >= 0 &&
            (caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR))
            filter = D3DTEXF_LINEAR;
        HRESULT hr = G_D3D9_StretchRect(p.ScalingSurface, source, back, &dest, filter);
        if (hr < 0) {
            WriteLogFormatUtf16(u"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x",
                                static_cast<unsigned>(hr));
            return -1;
        }
        return 0;
    }
    return DrawScalingTexture(back, dest, *source, point) < 0 ? -1 : 0;
}

namespace {

// The screen shown through the layered window: the screen surface read back and handed to the
// window module; swap chain 0 is not presented.
int PresentLayered(int width, int height) {
    if (!GraphicsSystemState.FlipWaitVSyncOff) WaitVBlank();
    BASEIMAGE image{};
    const RECT whole{0, 0, width, height};
    if (G_D3D9_LockDrawTarget(&whole, &image, DX_TARGET_BACK_SCREEN, nullptr, 0, 0, 1, 0) != 0)
        return -1;
    const int result = PresentToLayeredWindow(&image, nullptr, nullptr, 0, 1);
    Backend_UnlockDrawTarget();
    return result;
}

// Converts the software screen into the scaling texture through a system-memory surface of its
// size and format.
int UploadSoftwareScreen() {
    D3D9PresentStateData& p = P();
    const PresentSettingsData& g = PresentSettings;
    const COLORFORMAT* from = GetFixedColorFormat(g.SoftwareScreenColorType);
    const COLORFORMAT* to = G_D3D9_GetFormatColorData(p.ScalingTextureFormat);
    if (g.SoftwareScreenPixels == nullptr || from == nullptr || to == nullptr) return 0;
    const int entry = G_D3D9_WaitSysMemSurface(p.ScalingTextureWidth, p.ScalingTextureHeight,
                                               p.ScalingTextureFormat, 0);
    if (entry < 0) return -1;
    IDirect3DSurface9* memory = D3D9SysMemCache.Surfaces[entry].Surface;
    int width = 0, height = 0;
    ScreenSize(&width, &height);
    const RECT whole{0, 0, width < p.ScalingTextureWidth ? width : p.ScalingTextureWidth,
                     height < p.ScalingTextureHeight ? height : p.ScalingTextureHeight};
    D3DLOCKED_RECT locked{};
    int result = -1;
    if (G_D3D9_LockSurfaceRectDirect(memory, &locked, nullptr, D3DLOCK_NOSYSLOCK) == D3D_OK) {
        ConvertPixelRect(locked.pBits, locked.Pitch, to, g.SoftwareScreenPixels,
                         g.SoftwareScreenPitch, from, nullptr, 0, nullptr, 0, 0, &whole, 0, 0, 0, 0,
                         0, 0, 0, 0);
        memory->UnlockRect();
        const POINT origin{0, 0};
        result = G_D3D9_UpdateSurface(memory, &whole, p.ScalingSurface, &origin, 0) < 0 ? -1 : 0;
    }
    G_D3D9_ReleaseSysMemSurfaceUse(entry, 0);
    return result;
}

// The swap chain that shows the screen at `width` x `height` in the window: made again when the
// size, the window or the present interval changed; null when the device cannot make one (then
// the system's present stretches the screen, as before). A failed try is not repeated for the
// same request, so a device without additional swap chains costs one call, not one a frame.
IDirect3DSwapChain9* ShownSizeChain(HWND window, int width, int height) {
    D3D9PresentStateData& p = P();
    const UINT interval = GraphicsSystemState.FlipWaitVSyncOff != 0 ? D3DPRESENT_INTERVAL_IMMEDIATE
                                                                    : D3DPRESENT_INTERVAL_ONE;
    if (p.ShownSizeChainWidth == width && p.ShownSizeChainHeight == height &&
        p.ShownSizeChainWindow == window && p.ShownSizeChainInterval == interval)
        return p.ShownSizeChain;
    ReleaseShownSizeChain();
    p.ShownSizeChainWidth = width;
    p.ShownSizeChainHeight = height;
    p.ShownSizeChainWindow = window;
    p.ShownSizeChainInterval = interval;
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = static_cast<UINT>(width);
    parameters.BackBufferHeight = static_cast<UINT>(height);
    parameters.BackBufferFormat = G_D3D9_GetDisplayFormat();
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    // COPY keeps the buffer as drawn, so the present may name the part of the window it covers.
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = FALSE;
    parameters.PresentationInterval = interval;
    IDirect3DSwapChain9* chain = nullptr;
    const HRESULT hr = G_D3D9_CreateAdditionalSwapChain(&parameters, &chain);
    if (hr < 0 || chain == nullptr) {
        WriteLogFormatUtf16(
            u"拡大表示用スワップチェインの作成に失敗しました  SizeX:%d  SizeY:%d  "
            u"戻り値 0x%08x\n",
            width, height, static_cast<unsigned>(hr));
        return nullptr;
    }
    p.ShownSizeChain = chain;
    return chain;
}

// The filter that stretches the screen over the window, as full screen takes it: the nearest
// pixel for filter 1, smooth for any other value (Direct3D 11 smooths only for 0); a part of the
// screen shown over the window keeps its pixels square and sharp.
D3DTEXTUREFILTERTYPE ShownSizeFilter(bool enlarging) {
    if (PresentSettings.SubRectSet || Screen().ScalingFilter == 1) return D3DTEXF_POINT;
    D3DCAPS9 caps{};
    const DWORD linear = enlarging ? D3DPTFILTERCAPS_MAGFLINEAR : D3DPTFILTERCAPS_MINFLINEAR;
    if (G_D3D9_GetDeviceCaps(&caps) >= 0 && (caps.StretchRectFilterCaps & linear) != 0)
        return D3DTEXF_LINEAR;
    return D3DTEXF_POINT;
}

// Shows the screen's `source` rectangle over `dest` of the window through the shown-size swap
// chain: 1 when shown, 0 when that chain cannot be used (the caller presents as before), -1 when
// its present failed.
int PresentAtShownSize(HWND window, const RECT& source, const RECT& dest) {
    D3D9PresentStateData& p = P();
    const int width = dest.right - dest.left, height = dest.bottom - dest.top;
    if (p.ScalingSurface == nullptr || width <= 0 || height <= 0) return 0;
    IDirect3DSwapChain9* chain = ShownSizeChain(window, width, height);
    if (chain == nullptr) return 0;
    IDirect3DSurface9* back = nullptr;
    if (chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back) < 0 || back == nullptr) return 0;
    const RECT whole{0, 0, width, height};
    const bool enlarging = width > source.right - source.left;
    const D3DTEXTUREFILTERTYPE filter = ShownSizeFilter(enlarging);
    // The nearest pixel is drawn from the scaling texture, whose coordinates pick the pixel the
    // software presentation picks; the system's stretch copy rounds the pixels' centres its own
    // way. A buffer made without a texture (multisampled) can only be copied.
    const HRESULT hr = filter == D3DTEXF_POINT && p.ScalingTexture != nullptr
                           ? DrawScalingTexture(back, whole, source, true)
                           : G_D3D9_StretchRect(p.ScalingSurface, &source, back, &whole, filter);
    back->Release();
    if (hr < 0) {
        WriteLogFormatUtf16(u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x",
                            static_cast<unsigned>(hr));
        return 0;
    }
    if (chain->Present(&whole, &dest, window, nullptr, 0) < 0) return -1;
    return 1;
}

}  // namespace

int G_D3D9_PresentScreen() {
    D3D9PresentStateData& p = P();
    ScreenModeSettingsData& s = Screen();
    const PresentSettingsData& g = PresentSettings;
    int width = 0, height = 0;
    ScreenSize(&width, &height);
    const bool exclusive = IsExclusiveFullScreen();
    const bool windowed = IsWindowedMode() != 0;
    HWND window = GetDrawTargetWindow();
    RECT client{0, 0, width, height};
    if (window != nullptr && SystemApi.GetClientRect) SystemApi.GetClientRect(window, &client);
    D3D9PresentRects rects{};
    rects.Source = RECT{0, 0, width, height};
    rects.Dest = rects.Source;
    if (!exclusive) {
        double sx = 1.0, sy = 1.0;
        GetWindowScaleFactors(&sx, &sy);
        if (IsProgramWindow()) {
            int dpiX = 96, dpiY = 96;
            ReadDisplayDpi(&dpiX, &dpiY, -1);
            rects = ComputeProgramWindowPresentRects(width, height, sx, sy, dpiX, dpiY,
                                                     s.Emulate320x240);
        } else {
            rects = ComputeWindowedPresentRects(
                width, height, sx, sy, client, s.Emulate320x240,
                MainWindow.toolbarExists ? MeasureToolbarHeight() : 0, IsImageCentredInClient());
        }
    }
    Backend_FlushVertexBatch(0);
    G_D3D9_CloseScene();
    if (IsLayeredWindowPresent()) return PresentLayered(width, height);
    if (p.ScalingSurface != nullptr) {
        if (g.SubRectSet && !ComputePresentSource(width, height, 1, g.SubRect, &rects.Source))
            return -1;
        if (g.SoftwareScreenSet && p.ScalingTexture != nullptr && UploadSoftwareScreen() != 0)
            return -1;
    }
    IDirect3DSwapChain9* chain = D3D9Api.swapChain;
    // After the client area changed, the strips around the screen are painted on the next three
    // flips (the window may still be settling). The program paints its own window around the
    // screen.
    const auto paintBorder = [&] {
        RECT& last = p.BorderClientRect;
        if (client.left != last.left || client.top != last.top || client.right != last.right ||
            client.bottom != last.bottom) {
            last = client;
            p.BorderRepaintCount = 3;
        }
        if (p.BorderRepaintCount > 0 && !MainWindow.toolbarExists && !IsProgramWindow()) {
            --p.BorderRepaintCount;
            const RECT& d = rects.Dest;
            if (d.left != client.left || d.top != client.top || d.right != client.right ||
                d.bottom != client.bottom)
                PaintBorderStrips(window, client, d);
        }
    };
    if (p.ScalingSurface != nullptr) {
        IDirect3DSurface9* back = G_D3D9_GetBackBufferSurface();
        // A part of the screen stretched over the window keeps its pixels square and sharp.
        const D3DTEXTUREFILTERTYPE filter = g.SubRectSet ? D3DTEXF_POINT : D3DTEXF_NONE;
        if (windowed || GetFullScreenResolutionModeInEffect() == 2) {
            HRESULT hr = G_D3D9_StretchRect(p.ScalingSurface, &rects.Source, back, nullptr, filter);
            if (hr < 0) {
                WriteLogFormatUtf16(windowed
                                        ? u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                                        : u"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                                    static_cast<unsigned>(hr));
                return -1;
            }
        } else if (G_D3D9_TransferScalingBackBuffer(&rects.Source) != 0) {
            WriteLogTextUtf16(
                u"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました");
            return -1;
        }
    }
    // A sub-rectangle was stretched over the whole back buffer: all of it is shown.
    const RECT presented =
        g.SubRectSet && p.ScalingSurface != nullptr ? RECT{0, 0, width, height} : rects.Source;
    // A window showing the screen at another size than its own (a window scale, the display's
    // scaling of a program's window, the 320 x 240 screen) gets it stretched here, by the game's
    // scaling filter: the system's present would smooth it whatever the game asks. The back
    // buffer above is filled all the same, for whatever reads it.
    const bool otherSize = rects.Dest.right - rects.Dest.left != presented.right - presented.left ||
                           rects.Dest.bottom - rects.Dest.top != presented.bottom - presented.top;
    if (windowed && chain != nullptr && !g.SkipDevicePresent && otherSize) {
        const int shown = PresentAtShownSize(window, rects.Source, rects.Dest);
        if (shown < 0) return -1;
        if (shown > 0) {
            ++D3D9DrawCounters.presents;
            paintBorder();
            return 0;
        }
    } else if (!otherSize && p.ShownSizeChain != nullptr) {
        // Back at the screen's own size: the window-sized buffer is not kept for nothing.
        ReleaseShownSizeChain();
    }
    if (chain == nullptr) return 0;
    if (!g.SkipDevicePresent) {
        if (windowed) {
            // The shown part was stretched over the whole back buffer above (the 320 x 240
            // screen as much as a sub-rectangle): all of it is presented.
            const RECT fromBack =
                p.ScalingSurface != nullptr ? RECT{0, 0, width, height} : presented;
            if (chain->Present(&fromBack, &rects.Dest, window, nullptr, 0) < 0) return -1;
            ++D3D9DrawCounters.presents;
            paintBorder();
        } else {
            if (chain->Present(nullptr, nullptr, window, nullptr, 0) < 0) return -1;
            ++D3D9DrawCounters.presents;
        }
    }
    // Without the device's present nothing holds the frame to the display: a program that runs
    // on while inactive would otherwise spin through frames as fast as it can.
    if (D3D9FlipPacesWithVBlank(g.SkipDevicePresent, GetKeepRunningWhenInactive(),
                                GraphicsSystemState.FlipWaitVSyncOff))
        WaitVBlank();
    return 0;
}

int G_D3D9_ScreenFlip() {
    // Nothing is shown while the window is minimised.
    if (MainWindow.minimized && !MainWindow.painting) return 0;
    const PresentSettingsData& g = PresentSettings;
    if (IsWindowedMode() || GetFullScreenResolutionModeInEffect() != 2 || g.SubRectSet ||
        g.SoftwareScreenSet)
        G_D3D9_EnsureScalingBackBuffer();
    const int result = G_D3D9_PresentScreen();
    // A frame the flip itself has shown needs no second present from the paint message that
    // follows it: under Wine every present brings such a paint, and presenting there again
    // would show each frame twice. A paint still presents a frame no flip has shown yet.
    if (result == 0 && !MainWindow.painting) {
        MainWindow.devicePaintDone = 1;
        MainWindow.devicePaintFrame = GraphicsSystemState.FramesFlipped;
    }
    return result;
}

}  // namespace ZiDaz
