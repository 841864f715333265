// The Direct3D 11 half of the mask layer. The layer's bytes live in a one-channel texture (the mask
// image texture, exactly the layer's size); while masking is on every draw goes into the mask
// screen texture (the work texture) instead of the draw target. A masked draw is bracketed: its
// opening copies the target's rectangle into the work texture, so that the primitive blends over
// what the target holds; its closing writes the rectangle back through the mask pixel shader,
// which lets a pixel through only where the layer's byte is 0.
#pragma once

#include "platform/D3D11.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

struct D3D11MaskStateData {
    // The layer's bytes, R8_UNORM, with its shader-resource view.
    ID3D11Texture2D* imageTexture;
    ID3D11ShaderResourceView* imageView;
    // The work texture: the screen's format, sampled and drawn into.
    ID3D11Texture2D* screenTexture;
    ID3D11ShaderResourceView* screenView;
    ID3D11RenderTargetView* screenTarget;
    int width;  // the size given at creation
    int height;
    // The target of the open masked draw.
    ID3D11Texture2D* realTexture;
    ID3D11ShaderResourceView* realView;
    ID3D11RenderTargetView* realTarget;
    // The work texture and its views set aside while the layer grows.
    ID3D11Texture2D* oldScreenTexture;
    ID3D11ShaderResourceView* oldScreenView;
    ID3D11RenderTargetView* oldScreenTarget;
};
extern D3D11MaskStateData D3D11MaskState;

// The operations behind the nine Backend_Mask_ dispatchers; each 0, except where said.
// Makes what is missing of the two textures at the layer's size; -1 when the work texture or
// its views cannot be made (logged), the layer's bytes uploaded into a new mask image texture.
int G_D3D11_Mask_CreateTextures(int width, int height);
// Sets the work texture aside and releases the mask image texture before the layer grows.
int G_D3D11_Mask_DetachTextures();
// After the growth: the old work texture's content into the new one, the render-target slots
// that held it bound to the new one, the set-aside objects released.
int G_D3D11_Mask_FinishCreate(int oldWidth, int oldHeight);
int G_D3D11_Mask_BeginMaskedDraw(RECT rect);
int G_D3D11_Mask_EndMaskedDraw(RECT rect);
// The whole layer into the mask image texture.
int G_D3D11_Mask_Fill(int flag);
// The rectangle of the layer into the mask image texture.
int G_D3D11_Mask_UploadMaskBytes(RECT rect);
// Render target 0 becomes the work texture while masking is on, else the draw target itself.
int G_D3D11_Mask_ApplyUse();
int G_D3D11_Mask_ReleaseTextures();

// While masking is on and the work texture exists: true, with the texture and its view (what
// every draw goes into whatever the draw target is).
bool G_D3D11_Mask_WorkTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view);

// The draw target's own texture, shader-resource view and render-target view (the shadow map,
// the graph's for the current face and mip, the sub back buffer or the back buffer).
void G_D3D11_DrawTargetObjects(ID3D11Texture2D** texture, ID3D11ShaderResourceView** view,
                               ID3D11RenderTargetView** target);

}  // namespace ZiDaz
