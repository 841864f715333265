// The Direct3D 11 half of the mask layer: its two textures, their growth with the layer, the upload
// of the layer's bytes, and the bracket of a masked draw through the stretch copy.
#include "Main/Windows/DxD3D11Mask.h"

#include <algorithm>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMask.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StretchCopy.h"
#include "Main/Windows/DxD3D11Targets.h"

namespace ZiDaz {

// Shared state of the Direct3D 11 mask layer, used by all the functions below through S(). While
// masking is on, drawing goes to a screen-format work texture instead of the real target.
// BeginMaskedDraw copies the real target's pixels into it, and EndMaskedDraw draws them back
// through the mask pixel shader with the mask image texture beside them. To change the size,
// DetachTextures sets the work texture aside, CreateTextures makes new objects, and FinishCreate
// carries the old pixels over; that order matters, because CreateTextures skips the textures that
// still exist.
D3D11MaskStateData D3D11MaskState;

namespace {

D3D11MaskStateData& S() {
    return D3D11MaskState;
}

// Reads the front end's setting each time rather than a copy, so a switch of the mask layer takes
// effect at the next call.
bool MaskingOn() {
    return GraphicsSystemState.DrawSettings.MaskLayerInUse != 0;
}

// Nulls the caller's own pointer after the release, so releasing the same member twice does
// nothing the second time, and the null tests in CreateTextures see that the object is gone.
template <class T>
void Release(T*& object, int (*release)(T*)) {
    if (object != nullptr) release(object);
    object = nullptr;
}

// The rectangle of the layer's bytes into the mask image texture, cut to both.
void Upload(RECT r) {
    const D3D11MaskStateData& s = S();
    const MaskLayerStateData& m = MaskLayerState;
    if (s.imageTexture == nullptr || m.Bytes == nullptr) return;
    // Texture and byte block can differ in size, so the smaller of each dimension bounds the copy:
    // beyond the first it would leave the texture, beyond the second it would read outside the
    // layer's bytes.
    const LONG width = std::min<LONG>(s.width, m.Width);
    const LONG height = std::min<LONG>(s.height, m.Height);
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min(r.right, width);
    r.bottom = std::min(r.bottom, height);
    // An empty or inverted rectangle ends here. For example, left 50 and right 80 on a 40 wide
    // layer becomes 50 to 40, and nothing is copied.
    if (r.left >= r.right || r.top >= r.bottom) return;
    const D3D11_BOX box{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                        static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
    // The source pointer must already stand at the box's top left pixel, since the box only places
    // the data in the texture. One byte is one pixel, as in the R8 format: top 10 and left 4 with
    // a pitch of 64 give offset 644.
    const std::uint8_t* first = m.Bytes + static_cast<std::ptrdiff_t>(r.top) * m.Pitch +
                                static_cast<std::ptrdiff_t>(r.left);
    G_D3D11_UpdateSubresourceDirect(s.imageTexture, 0, &box, first, static_cast<UINT>(m.Pitch), 0);
}

// The rectangle cut to a texture's size; false when nothing is left.
bool CutTo(RECT* r, ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC d{};
    G_D3D11_GetTexture2DDesc(texture, &d);
    r->left = std::max<LONG>(r->left, 0);
    r->top = std::max<LONG>(r->top, 0);
    r->right = std::min(r->right, static_cast<LONG>(d.Width));
    r->bottom = std::min(r->bottom, static_cast<LONG>(d.Height));
    return r->left < r->right && r->top < r->bottom;
}

}  // namespace

// On false the two outputs are left untouched; ApplyUse then takes the real draw target instead.
bool G_D3D11_Mask_WorkTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
    const D3D11MaskStateData& s = S();
    if (!MaskingOn() || s.screenTexture == nullptr || s.screenTarget == nullptr) return false;
    *texture = s.screenTexture;
    *view = s.screenTarget;
    return true;
}

// Makes only what is absent. The three screen objects are tested one by one, so after a failure
// among them a later call goes on with the missing one; objects already made stay in the state
// until ReleaseTextures or DetachTextures.
int G_D3D11_Mask_CreateTextures(int width, int height) {
    D3D11MaskStateData& s = S();
    if (D3D11DeviceFormats.screenFormat == DXGI_FORMAT_UNKNOWN) {
        WriteLogTextUtf16(
            u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    if (G_D3D11_DeviceExists() == 0) return -1;
    // Stored before anything is made, because the Upload below cuts to these values; with the old
    // size still in place, part of a grown layer would be missing from the new texture.
    s.width = width;
    s.height = height;
    // Direct3D 11 refuses a texture of size 0, so each side is at least 1, while the stored size
    // stays as given.
    const UINT w = static_cast<UINT>(std::max(width, 1));
    const UINT h = static_cast<UINT>(std::max(height, 1));
    if (s.imageTexture == nullptr) {
        D3D11_TEXTURE2D_DESC d{};
        d.Width = w;
        d.Height = h;
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = DXGI_FORMAT_R8_UNORM;
        d.SampleDesc.Count = 1;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        if (FAILED(G_D3D11_CreateTexture2DDirect(&d, nullptr, &s.imageTexture))) {
            s.imageTexture = nullptr;
            WriteLogTextUtf16(u"マスクイメージ用テクスチャの作成に失敗しました\n");
            return -1;
        }
        D3D11_SHADER_RESOURCE_VIEW_DESC v{};
        v.Format = d.Format;
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        v.Texture2D.MipLevels = 1;
        if (FAILED(G_D3D11_CreateShaderResourceViewDirect(s.imageTexture, &v, &s.imageView))) {
            s.imageView = nullptr;
            WriteLogTextUtf16(
                u"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
            return -1;
        }
        // The texture is made without initial data, so its contents are undefined until the
        // layer's bytes are written to it.
        Upload(RECT{0, 0, width, height});
    }
    if (s.screenTexture == nullptr) {
        D3D11_TEXTURE2D_DESC d{};
        d.Width = w;
        d.Height = h;
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = static_cast<DXGI_FORMAT>(D3D11DeviceFormats.screenFormat);
        d.SampleDesc.Count = 1;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        if (FAILED(G_D3D11_CreateTexture2DDirect(&d, nullptr, &s.screenTexture))) {
            s.screenTexture = nullptr;
            WriteLogTextUtf16(u"マスク用スクリーンテクスチャの作成に失敗しました\n");
            return -1;
        }
    }
    if (s.screenView == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC v{};
        v.Format = static_cast<DXGI_FORMAT>(D3D11DeviceFormats.screenFormat);
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        v.Texture2D.MipLevels = 1;
        if (FAILED(G_D3D11_CreateShaderResourceViewDirect(s.screenTexture, &v, &s.screenView))) {
            s.screenView = nullptr;
            WriteLogTextUtf16(
                u"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
            return -1;
        }
    }
    if (s.screenTarget == nullptr) {
        D3D11_RENDER_TARGET_VIEW_DESC v{};
        v.Format = static_cast<DXGI_FORMAT>(D3D11DeviceFormats.screenFormat);
        v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        if (FAILED(G_D3D11_CreateRenderTargetViewDirect(s.screenTexture, &v, &s.screenTarget))) {
            s.screenTarget = nullptr;
            WriteLogTextUtf16(
                u"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

// First step of a change of size. Ownership of the work texture and its views moves to the old
// members without a release, so the drawn pixels survive until FinishCreate has copied them.
int G_D3D11_Mask_DetachTextures() {
    D3D11MaskStateData& s = S();
    // Whatever an earlier growth left aside goes first, so that nothing is lost track of.
    Release(s.oldScreenTarget, &G_D3D11_ReleaseRenderTargetView);
    Release(s.oldScreenView, &G_D3D11_ReleaseShaderResourceView);
    Release(s.oldScreenTexture, &G_D3D11_ReleaseTexture2D);
    s.oldScreenTexture = s.screenTexture;
    s.oldScreenView = s.screenView;
    s.oldScreenTarget = s.screenTarget;
    s.screenTexture = nullptr;
    s.screenView = nullptr;
    s.screenTarget = nullptr;
    // The mask image texture is made again at the new size from the new bytes.
    Release(s.imageView, &G_D3D11_ReleaseShaderResourceView);
    Release(s.imageTexture, &G_D3D11_ReleaseTexture2D);
    return 0;
}

// Last step of a change of size, after CreateTextures: takes the old extent, copies the kept
// pixels and lets the old objects go, even if no new target could be made for the copy.
int G_D3D11_Mask_FinishCreate(int oldWidth, int oldHeight) {
    D3D11MaskStateData& s = S();
    Upload(RECT{0, 0, oldWidth, oldHeight});
    if (s.oldScreenTexture != nullptr) {
        if (s.screenTarget != nullptr && s.oldScreenView != nullptr) {
            RECT r{0, 0, oldWidth, oldHeight};
            // Cut to both textures, source and destination share one rectangle and the pixels keep
            // their place and scale. Growing from 640x480 to 800x600 copies 640x480; the rest of
            // the new texture is not written here.
            if (CutTo(&r, s.oldScreenTexture) && CutTo(&r, s.screenTexture))
                G_D3D11_StretchRect(s.oldScreenTexture, s.oldScreenView, &r, s.screenTexture,
                                    s.screenTarget, &r, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, 0);
        }
        // The state cache holds no reference: slots naming the old texture take the new one
        // before it goes.
        const D3D11StateCacheData& c = D3D11StateCache;
        for (int i = 0; i < kD3D11RenderTargets; ++i)
            if (c.renderTargets[i] == s.oldScreenTexture)
                G_D3D11_ChangeRenderTarget(s.screenTexture, s.screenTarget, i);
    }
    Release(s.oldScreenTarget, &G_D3D11_ReleaseRenderTargetView);
    Release(s.oldScreenView, &G_D3D11_ReleaseShaderResourceView);
    Release(s.oldScreenTexture, &G_D3D11_ReleaseTexture2D);
    return 0;
}

// Puts what is already on the real target under the coming draw, so that blending in the work
// texture meets the right background. The result is 0 even when nothing was copied.
int G_D3D11_Mask_BeginMaskedDraw(RECT rect) {
    D3D11MaskStateData& s = S();
    if (!MaskingOn() || s.screenTexture == nullptr || s.screenTarget == nullptr) return 0;
    // Kept in the state because EndMaskedDraw writes back to these same objects and does not ask
    // for the draw target again.
    G_D3D11_DrawTargetObjects(&s.realTexture, &s.realView, &s.realTarget);
    if (s.realTexture == nullptr || s.realView == nullptr) return 0;
    if (!CutTo(&rect, s.realTexture) || !CutTo(&rect, s.screenTexture)) return 0;
    G_D3D11_StretchRect(s.realTexture, s.realView, &rect, s.screenTexture, s.screenTarget, &rect, 0,
                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        0);
    return 0;
}

// Counterpart of BeginMaskedDraw, called with the draw done: brings the work texture's rectangle
// back to the real target recorded there. If the mask shader or a needed object is absent, the
// real target is left unchanged.
int G_D3D11_Mask_EndMaskedDraw(RECT rect) {
    D3D11MaskStateData& s = S();
    if (!MaskingOn() || s.screenTexture == nullptr || s.screenView == nullptr) return 0;
    ID3D11PixelShader* shader = D3D11BuiltinShaders.maskPixel;
    if (s.realTexture == nullptr || s.realTarget == nullptr || s.imageTexture == nullptr ||
        s.imageView == nullptr || shader == nullptr)
        return 0;
    // The mask image is read over the same rectangle, so it bounds the cut too, and each work
    // pixel meets the mask pixel at its own coordinates.
    if (!CutTo(&rect, s.realTexture) || !CutTo(&rect, s.screenTexture) ||
        !CutTo(&rect, s.imageTexture))
        return 0;
    G_D3D11_StretchRect(s.screenTexture, s.screenView, &rect, s.realTexture, s.realTarget, &rect, 0,
                        0, nullptr, shader, s.imageTexture, s.imageView, &rect, nullptr, nullptr,
                        nullptr, 0);
    return 0;
}

// The fill value is not used: the whole texture is loaded from the layer's bytes, which must
// therefore hold the new value before this call.
int G_D3D11_Mask_Fill(int) {
    Upload(RECT{0, 0, S().width, S().height});
    return 0;
}

int G_D3D11_Mask_UploadMaskBytes(RECT rect) {
    Upload(rect);
    return 0;
}

// Binds slot 0 to the target that fits the current mask setting, so it has to run after that
// setting has changed.
int G_D3D11_Mask_ApplyUse() {
    if (G_D3D11_DeviceExists() == 0) return 0;
    // Draws still waiting belong to the target bound until now, so they go out before the switch.
    G_D3D11_DrawPending();
    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    if (!G_D3D11_Mask_WorkTarget(&texture, &target)) {
        ID3D11ShaderResourceView* unused = nullptr;
        G_D3D11_DrawTargetObjects(&texture, &unused, &target);
    }
    G_D3D11_ChangeRenderTarget(texture, target, 0);
    G_D3D11_BindDrawTargetDepth(nullptr);
    const RECT& area = GraphicsSystemState.DrawSettings.DrawArea;
    // An empty draw area leaves the viewport as it was.
    if (area.right > area.left && area.bottom > area.top)
        G_D3D11_ChangeViewportRect(static_cast<float>(area.left), static_cast<float>(area.top),
                                   static_cast<float>(area.right), static_cast<float>(area.bottom));
    return 0;
}

int G_D3D11_Mask_ReleaseTextures() {
    D3D11MaskStateData& s = S();
    // The state cache holds no reference: a slot still naming the work texture goes back to the
    // draw target (slot 0) or is emptied before the texture is released.
    if (G_D3D11_DeviceExists() != 0 && s.screenTexture != nullptr) {
        const D3D11StateCacheData& c = D3D11StateCache;
        for (int i = 0; i < kD3D11RenderTargets; ++i) {
            if (c.renderTargets[i] != s.screenTexture) continue;
            ID3D11Texture2D* texture = nullptr;
            ID3D11ShaderResourceView* view = nullptr;
            ID3D11RenderTargetView* target = nullptr;
            // Only slot 0 asks for the draw target; for the other slots the three pointers stay
            // null, which empties them.
            if (i == 0) G_D3D11_DrawTargetObjects(&texture, &view, &target);
            G_D3D11_ChangeRenderTarget(texture, target, i);
        }
    }
    Release(s.screenTarget, &G_D3D11_ReleaseRenderTargetView);
    Release(s.screenView, &G_D3D11_ReleaseShaderResourceView);
    Release(s.screenTexture, &G_D3D11_ReleaseTexture2D);
    Release(s.imageView, &G_D3D11_ReleaseShaderResourceView);
    Release(s.imageTexture, &G_D3D11_ReleaseTexture2D);
    Release(s.oldScreenTarget, &G_D3D11_ReleaseRenderTargetView);
    Release(s.oldScreenView, &G_D3D11_ReleaseShaderResourceView);
    Release(s.oldScreenTexture, &G_D3D11_ReleaseTexture2D);
    // Only borrowed from the draw target, so they are forgotten here without a release.
    s.realTexture = nullptr;
    s.realView = nullptr;
    s.realTarget = nullptr;
    return 0;
}

}  // namespace ZiDaz
