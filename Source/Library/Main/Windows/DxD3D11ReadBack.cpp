// Read-back, fills and copies of the Direct3D 11 back end.
#include "Main/Windows/DxD3D11ReadBack.h"

#include <algorithm>
#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11StretchCopy.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDevicePixel.h"
#include "Main/Windows/DxWindowLayered.h"

namespace ZiDaz {

D3D11ReadBackStateData D3D11ReadBack = {nullptr};

namespace {

D3D11TextureData* DataOf(const GraphTexturePiece& piece) {
    return static_cast<D3D11TextureData*>(piece.Texture);
}

D3D11TextureData* PieceData(const GraphImage* image, int piece) {
    if (image == nullptr || image->Pieces == nullptr || piece < 0 || piece >= image->PieceCount)
        return nullptr;
    return DataOf(image->Pieces[piece]);
}

// The texture the screen is read from: the sub back buffer when there is one, else the back
// buffer of the main output window.
ID3D11Texture2D* ScreenTexture() {
    if (D3D11SubBackBuffer.texture != nullptr) return D3D11SubBackBuffer.texture;
    const D3D11OutputWindowTable& w = D3D11OutputWindows;
    const int main = w.mainIndex;
    return main >= 0 && main < kD3D11OutputWindowCount && w.entries[main].inUse
               ? w.entries[main].backBuffer
               : nullptr;
}

// A device copy of a box of one subresource into another (single-sample, compatible formats).
void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y,
                           UINT z, ID3D11Resource* source, UINT sourceSubresource,
                           const D3D11_BOX* box) {
    if (D3D11Api.context == nullptr || destination == nullptr || source == nullptr) return;
    D3D11Api.context->CopySubresourceRegion(destination, destinationSubresource, x, y, z, source,
                                            sourceSubresource, box);
}

// The draw target's pixels on the piece's single-sample texture: what was drawn into a
// multisampled graph is resolved there first.
void ResolveIfMultisampled(D3D11TextureData* t, const GraphImage* image) {
    if (t == nullptr || t->MultisampleTexture == nullptr || t->Texture == nullptr) return;
    G_D3D11_ResolveMultisample(t, 0, G_D3D11_FormatOfImage(image));
}

}  // namespace

int G_D3D11_ResolveMultisample(D3D11TextureData* piece, int subresource, DXGI_FORMAT format) {
    if (piece == nullptr || piece->MultisampleTexture == nullptr || piece->Texture == nullptr)
        return 0;
    G_D3D11_ResolveSubresource(piece->Texture, static_cast<UINT>(subresource),
                               piece->MultisampleTexture, static_cast<UINT>(subresource), format);
    return 0;
}

int G_D3D11_CopyIntoMultisample(D3D11TextureData* piece, const RECT& rect, int loaderThread) {
    if (piece == nullptr || piece->MultisampleTexture == nullptr || piece->Texture == nullptr ||
        piece->View == nullptr || piece->RenderTargetViews == nullptr ||
        piece->RenderTargetViews[0] == nullptr || rect.left >= rect.right ||
        rect.top >= rect.bottom)
        return 0;
    const RECT r = rect;
    return RunOnDeviceThread(loaderThread, [piece, r] {
        return G_D3D11_StretchRect(piece->Texture, piece->View, &r, piece->MultisampleTexture,
                                   piece->RenderTargetViews[0], &r, 0, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    });
}

int G_D3D11_FillGraphColor(GraphHandleRecord* graph, int red, int green, int blue, int alpha,
                           int loaderThread) {
    if (!G_D3D11_DeviceExists()) return -1;
    if (graph == nullptr || graph->Image == nullptr) return -1;
    if (!graph->Image->Format.Drawable) return 2;
    if (!loaderThread) G_D3D11_FlushPendingDrawing();
    const float color[4] = {static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                            static_cast<float>(blue) / 255.0f, static_cast<float>(alpha) / 255.0f};
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GraphDrawPiece& p = graph->Pieces()[i];
        D3D11TextureData* t = p.Piece != nullptr ? DataOf(*p.Piece) : nullptr;
        if (t == nullptr || t->RenderTargetViews == nullptr || t->RenderTargetViews[0] == nullptr)
            continue;
        G_D3D11_ClearRenderTargetView(t->RenderTargetViews[0], color, loaderThread);
        // The view of a multisampled graph is its multisample texture: the sampled texture gets
        // the colour at once, not only at the next resolve.
        if (t->MultisampleTexture != nullptr && !loaderThread)
            G_D3D11_ResolveMultisample(t, 0, G_D3D11_FormatOfImage(graph->Image));
    }
    return 0;
}

int G_D3D11_CopyGraphRect(GraphHandleRecord* dest, GraphHandleRecord* source,
                          HandleValue sourceHandle, int face, int mip, int /*sourceWidth*/,
                          int /*sourceHeight*/, int x1, int y1, int x2, int y2, int destX,
                          int destY) {
    if (!G_D3D11_DeviceExists() || dest == nullptr || dest->Image == nullptr) return -1;
    G_D3D11_FlushPendingDrawing();
    if (dest->Image->Format.Drawable) {
        // Same-format single-sample surfaces are copied on the device, texel for texel.
        ID3D11Texture2D* from = nullptr;
        int offsetX = 0, offsetY = 0, mips = 1;
        DXGI_FORMAT fromFormat = DXGI_FORMAT_UNKNOWN;
        if (source != nullptr) {
            D3D11TextureData* s = PieceData(source->Image, 0);
            if (s == nullptr) return -1;
            ResolveIfMultisampled(s, source->Image);
            from = s->Texture;
            fromFormat = G_D3D11_FormatOfImage(source->Image);
            offsetX = source->X - source->Image->Pieces[0].X;
            offsetY = source->Y - source->Image->Pieces[0].Y;
            mips = std::max(1, source->Image->MipLevels);
        } else {
            from = ScreenTexture();
            // The screen's alpha is no picture's (see the lock below): a device copy would carry
            // it into the graph, so the screen goes through the read-back, which leaves it out.
            // Only a layered window's per-pixel alpha is the screen's own.
            if (from != nullptr && IsLayeredWindowPresent()) {
                D3D11_TEXTURE2D_DESC desc{};
                G_D3D11_GetTexture2DDesc(from, &desc);
                // A multisampled screen goes through the read-back below, which resolves it.
                fromFormat = desc.SampleDesc.Count > 1 ? DXGI_FORMAT_UNKNOWN : desc.Format;
            }
            face = 0;
            mip = 0;
        }
        D3D11TextureData* d = PieceData(dest->Image, 0);
        if (from == nullptr || d == nullptr || d->Texture == nullptr) return 0;
        const DXGI_FORMAT toFormat = G_D3D11_FormatOfImage(dest->Image);
        if (fromFormat != DXGI_FORMAT_UNKNOWN && fromFormat == toFormat &&
            d->MultisampleTexture == nullptr) {
            D3D11_BOX box{};
            box.left = static_cast<UINT>((x1 + offsetX) >> mip);
            box.top = static_cast<UINT>((y1 + offsetY) >> mip);
            box.right = box.left + static_cast<UINT>(x2 - x1);
            box.bottom = box.top + static_cast<UINT>(y2 - y1);
            box.front = 0;
            box.back = 1;
            const int toX = destX + dest->X - dest->Image->Pieces[0].X;
            const int toY = destY + dest->Y - dest->Image->Pieces[0].Y;
            CopySubresourceRegion(d->Texture, 0, static_cast<UINT>(toX), static_cast<UINT>(toY), 0,
                                  from, static_cast<UINT>(mip + face * mips), &box);
            return 0;
        }
    }
    // Otherwise the rectangle is read back and uploaded, which converts between the formats.
    BASEIMAGE view{};
    if (LockDrawTargetRect(x1, y1, x2, y2, &view, sourceHandle, face, mip, 1, 0) != 0) return -1;
    const RECT whole{0, 0, x2 - x1, y2 - y1};
    const int result = TransferBaseImageRectToGraph(&whole, destX, destY, dest->Header.handle,
                                                    &view, nullptr, 0, 0, 0, nullptr);
    UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

int G_D3D11_ReadBackTexture(ID3D11Texture2D* texture, int slice, int mip, const RECT* rect,
                            BASEIMAGE* out, ID3D11Texture2D** slot) {
    if (texture == nullptr || out == nullptr || slot == nullptr || !G_D3D11_DeviceExists())
        return -1;
    G_D3D11_FlushPendingDrawing();
    D3D11_TEXTURE2D_DESC desc{};
    G_D3D11_GetTexture2DDesc(texture, &desc);
    const COLORFORMAT* format = G_D3D11_GetDxgiColorFormat(desc.Format);
    if (format == nullptr) return -1;
    const int mips = std::max<int>(1, static_cast<int>(desc.MipLevels));
    if (mip < 0 || mip >= mips || slice < 0 || slice >= static_cast<int>(desc.ArraySize)) return -1;
    int width = static_cast<int>(desc.Width), height = static_cast<int>(desc.Height);
    if (mip > 0) ComputeMipLevelSize(width, height, mip, &width, &height);
    RECT r{0, 0, width, height};
    if (rect != nullptr) {
        r = *rect;
        if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height || r.left >= r.right ||
            r.top >= r.bottom)
            return -1;
    }
    D3D11_TEXTURE2D_DESC level{};
    level.Width = static_cast<UINT>(width);
    level.Height = static_cast<UINT>(height);
    level.MipLevels = 1;
    level.ArraySize = 1;
    level.Format = desc.Format;
    level.SampleDesc.Count = 1;
    // A multisampled texture is resolved into a single-sample one of its size first: a staging
    // texture takes only single-sample copies.
    ID3D11Texture2D* resolved = nullptr;
    if (desc.SampleDesc.Count > 1) {
        level.Usage = D3D11_USAGE_DEFAULT;
        if (G_D3D11_CreateTexture2DDirect(&level, nullptr, &resolved) != S_OK) {
            WriteLogTextUtf16(u"ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return -1;
        }
        G_D3D11_ResolveSubresource(resolved, 0, texture, 0, desc.Format);
    }
    level.Usage = D3D11_USAGE_STAGING;
    level.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    if (G_D3D11_CreateTexture2DDirect(&level, nullptr, &staging) != S_OK) {
        if (resolved != nullptr) G_D3D11_ReleaseTexture2D(resolved);
        WriteLogTextUtf16(u"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        return -1;
    }
    if (resolved != nullptr) {
        G_D3D11_CopyResource(staging, resolved);
        G_D3D11_ReleaseTexture2D(resolved);
    } else if (mips > 1 || desc.ArraySize > 1) {
        // One level of one slice goes straight into the staging texture of its size.
        CopySubresourceRegion(staging, 0, 0, 0, 0, texture, static_cast<UINT>(mip + slice * mips),
                              nullptr);
    } else {
        G_D3D11_CopyResource(staging, texture);
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (G_D3D11_MapDirect(staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) {
        G_D3D11_ReleaseTexture2D(staging);
        WriteLogTextUtf16(u"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        return -1;
    }
    std::memset(out, 0, sizeof(*out));
    out->Format = *format;
    out->Width = r.right - r.left;
    out->Height = r.bottom - r.top;
    out->Pitch = static_cast<std::int32_t>(mapped.RowPitch);
    out->Pixels = static_cast<std::uint8_t*>(mapped.pData) + std::int64_t{r.top} * mapped.RowPitch +
                  std::int64_t{r.left} * format->BytesPerPixel;
    out->MipCount = 0;
    *slot = staging;
    return 0;
}

int G_D3D11_LockDrawTarget(const RECT* rect, BASEIMAGE* out, HandleValue /*target*/,
                           GraphHandleRecord* graph, int face, int mip, int /*readOnly*/,
                           int option) {
    if (!G_D3D11_DeviceExists() || rect == nullptr || out == nullptr) return -1;
    G_D3D11_FlushPendingDrawing();
    // A lock left open is closed: the front end never has two.
    G_D3D11_UnlockDrawTarget();
    ID3D11Texture2D* texture = nullptr;
    RECT r = *rect;
    int slice = 0;
    if (graph != nullptr) {
        const GraphImage* image = graph->Image;
        if (image == nullptr || image->PieceCount == 0) return -1;
        const int piece = option >= 0 && option < image->PieceCount ? option : 0;
        D3D11TextureData* t = PieceData(image, piece);
        if (t == nullptr) return -1;
        ResolveIfMultisampled(t, image);
        texture = t->Texture;
        slice = image->Format.CubeMap ? std::clamp(face, 0, 5) : 0;
        // The rectangle is the graph's; the piece's texture starts at the piece's place in the
        // image.
        const GraphTexturePiece& p = image->Pieces[piece];
        const int level = std::max(mip, 0);
        const int dx = (graph->X - p.X) >> level, dy = (graph->Y - p.Y) >> level;
        r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    } else {
        texture = ScreenTexture();
        mip = 0;
    }
    if (texture == nullptr || G_D3D11_ReadBackTexture(texture, slice, std::max(mip, 0), &r, out,
                                                      &D3D11ReadBack.Staging) != 0) {
        WriteLogTextUtf16(u"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    // The screen is opaque, as the software screen and the Direct3D 9 back buffer are: its buffer
    // has an alpha channel only because the swap chain's format has one, and the blend states
    // write it as a by-product (a subtraction leaves 0, an alpha blend less than 1). Read as it
    // is, a saved screen would have see-through holes. Only a layered window with per-pixel
    // alpha shows the screen's alpha, so there it is kept. A drawable graph made without alpha
    // is opaque in the same way when its texture has an alpha channel all the same (on a device
    // that cannot draw into a texture without one).
    const bool opaqueTarget =
        graph == nullptr ? !IsLayeredWindowPresent()
                         : graph->Image->Format.Drawable != 0 && graph->Image->Format.Alpha == 0;
    if (opaqueTarget) {
        const COLORFORMAT f = out->Format;
        if (f.AlphaWidth != 0 && f.FloatFlag == 0 && f.ChannelCount == 0)
            InitColorFormatFromMasks(&out->Format, f.BitsPerPixel, f.RedMask, f.GreenMask,
                                     f.BlueMask, 0, 0, 0, 0);
    }
    return 0;
}

int G_D3D11_UnlockDrawTarget() {
    ID3D11Texture2D*& staging = D3D11ReadBack.Staging;
    if (staging == nullptr) return 0;
    G_D3D11_Unmap(staging, 0, 0);
    G_D3D11_ReleaseTexture2D(staging);
    staging = nullptr;
    return 0;
}

int G_D3D11_PixelColorOf(const BASEIMAGE& view) {
    if (view.Pixels == nullptr) return -1;
    return static_cast<int>(ReadDevicePixelXrgb(view.Format, view.Pixels));
}

int G_D3D11_ReadPixelColor(int x, int y) {
    if (!G_D3D11_DeviceExists()) return -1;
    G_D3D11_FlushPendingDrawing();
    BASEIMAGE view{};
    if (LockDrawTargetRect(x, y, x + 1, y + 1, &view, -1, -1, -1, 1, 0) != 0) return -1;
    const int color = G_D3D11_PixelColorOf(view);
    UnlockDrawTarget();
    return color;
}

}  // namespace ZiDaz
