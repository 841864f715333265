// Direct3D 11 device creation, the capabilities it gives the front end, the formats the library
// makes its textures in, and the screen's depth buffer.
//
// The formats are chosen once per device: for every image-format index of the front end a fixed
// list of candidates is tried in order with CheckFormatSupport, and the first that passes wins;
// the last resort is a format every feature-level 11 device has, or 0 (DXGI_FORMAT_UNKNOWN), which
// tells the texture code that images of that kind cannot be made. Every choice is logged, so that
// a user's log shows what the device could do.
#pragma once

#include "Main/DxBaseImage.h"
#include "platform/D3D11.h"

namespace ZiDaz {

inline constexpr int kD3D11ImageFormatCount = 51;
inline constexpr int kD3D11ColorFormatCount = 17;

struct D3D11DeviceFormatsRecord {
    int screenFormat;                     // always DXGI_FORMAT_R8G8B8A8_UNORM
    int formats[kD3D11ImageFormatCount];  // by image-format index
    int depthTextureFormat[3];            // for depth buffers of 16, 24, 32 bits
    int depthViewFormat[3];               // a shader-resource view of such a texture
    int depthStencilViewFormat[3];        // its depth-stencil view
    int colorFormatsBuilt;
    COLORFORMAT colorFormats[kD3D11ColorFormatCount];
};

struct D3D11ScreenDepthBufferRecord {
    ID3D11Texture2D* texture;
    ID3D11DepthStencilView* view;
    int width;
    int height;
};

// What device creation knows beside the front end's fields.
struct D3D11DeviceStateRecord {
    int separateAlphaBlend;   // 1 on every feature-level 11 device
    int screenSampleCount;    // written when the swap chain is made (the screen is never
    int screenSampleQuality;  // multisampled: 1 and 0)
};

// Zero at program start.
extern D3D11DeviceFormatsRecord D3D11DeviceFormats;
extern D3D11ScreenDepthBufferRecord D3D11ScreenDepthBuffer;
extern D3D11DeviceStateRecord D3D11DeviceState;

// What the device, depth-buffer and presentation code needs of the state cache, the stretch copy
// and the model module, which are other modules of the back end. Each link starts as a small
// stand-in of this module (render targets and the depth view bound at once, an unscaled copy for
// the stretch); the modules that own the real operations set their own when they are installed.
struct D3D11BackEndLinks {
    // G_D3D11_ChangeRenderTarget: binds texture and view as render target 0..7; null unbinds.
    int (*changeRenderTarget)(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int index);
    // G_D3D11_ChangeDepthStencil.
    int (*changeDepthStencil)(ID3D11Texture2D* texture, ID3D11DepthStencilView* view);
    // The texture cached as render target index, or null.
    ID3D11Texture2D* (*renderTarget)(int index);
    // The state cache's refresh-all flag, and its state-changed flag raised.
    void (*setRefreshAll)(int flag);
    void (*raiseStateChanged)();
    // G_D3D11_StretchRect: the source rectangle of a texture (through its shader-resource view)
    // into the destination rectangle of another (through its render-target view). pointFilter 1
    // samples the nearest texel, 0 filters bilinearly; no blending.
    int (*stretchRect)(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                       const RECT* sourceRect, ID3D11Texture2D* destination,
                       ID3D11RenderTargetView* destinationView, const RECT* destinationRect,
                       int pointFilter);
    // Draws a model draw that waits; 0.
};
extern D3D11BackEndLinks D3D11Links;
// Puts the stand-ins back (and forgets what they bound).
void ResetD3D11BackEndLinks();

// Device, screen output window, capabilities and formats. 0, or -1 when the factory, the adapter
// table, the device or the screen's output window cannot be made.
int G_D3D11_SetupDevice();
// The format table and the depth formats for the device in D3D11Api, with their log lines.
int G_D3D11_ChooseFormats();
// The screen's 16-bit depth buffer at the screen size, bound through the state cache and
// cleared to 1. 0, or -1 without a device or when the texture or its view cannot be made.
int G_D3D11_CreateDepthBuffer();
int G_D3D11_ReleaseDepthBuffer();
// The library's description of a format; null for the formats it does not describe.
const COLORFORMAT* G_D3D11_GetDxgiColorFormat(DXGI_FORMAT format);
// "DXGI_FORMAT_R8G8B8A8_UNORM" and so on for the formats the table can choose;
// "DXGI_FORMAT_UNKNOWN" for the rest.
const char16_t* G_D3D11_GetDxgiFormatName(int format);
// The format of an image-format index; 0 outside the table.
int G_D3D11_GetImageFormat(int index);

}  // namespace ZiDaz
