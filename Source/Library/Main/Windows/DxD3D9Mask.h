// The Direct3D 9 half of the mask layer. The layer's bytes live in the alpha channel of a dynamic
// texture (the mask image texture); while masking is on, drawing goes into a render-target texture
// of the screen's format (the mask screen) instead of the draw target. Each masked primitive first
// copies the target's pixels under it into the mask screen, and afterwards a quad writes the mask
// screen back onto the target through an alpha test that passes only where the mask's alpha is 0.
// Both textures are of power-of-two size, at least the layer's.
#pragma once

#include <cstdint>

#include "platform/D3D9.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

struct D3D9MaskStateData {
    IDirect3DTexture9* ImageTexture;   // the mask bytes, in its alpha channel
    IDirect3DTexture9* ScreenTexture;  // what masked drawing draws into
    IDirect3DSurface9* ScreenSurface;  // its level 0
    std::int32_t TextureWidth;         // the power-of-two size of both
    std::int32_t TextureHeight;
    // The open masked draw: the surface drawn into and the target it is written back onto.
    IDirect3DSurface9* DrawSurface;
    IDirect3DSurface9* RealTarget;
    // The objects of the smaller layer while the layer grows.
    IDirect3DTexture9* OldImageTexture;
    IDirect3DTexture9* OldScreenTexture;
    IDirect3DSurface9* OldScreenSurface;
};

// Zero at program start; emptied when the textures are released.
extern D3D9MaskStateData D3D9MaskState;

// The Direct3D formats of the two textures: the screen depth's drawable format for the mask screen,
// its alpha-test format (A8R8G8B8, A1R5G5B5 or A4R4G4B4) for the mask image; D3DFMT_UNKNOWN when
// the adapter offers none.
D3DFORMAT G_D3D9_MaskScreenFormat();
D3DFORMAT G_D3D9_MaskImageFormat();

// The Backend_Mask_ entries of device kind 1.
int G_D3D9_Mask_CreateTextures(int width, int height);
int G_D3D9_Mask_DetachTextures();
int G_D3D9_Mask_FinishCreate(int oldWidth, int oldHeight);
int G_D3D9_Mask_BeginMaskedDraw(RECT rect);
int G_D3D9_Mask_EndMaskedDraw(RECT rect);
int G_D3D9_Mask_ApplyUse();
int G_D3D9_Mask_Fill(int flag);
int G_D3D9_Mask_UploadMaskBytes(RECT rect);
int G_D3D9_Mask_ReleaseTextures();

// The surface masked drawing goes to instead of the draw target: the mask screen while masking is
// on and it exists, else null.
IDirect3DSurface9* G_D3D9_Mask_RedirectedSurface();

}  // namespace ZiDaz
