// Screen presentation of the Direct3D 9 back end: the scaling back buffer that the library draws
// the screen into whenever the device's back buffer is not the screen at its own size, and the
// flip that copies it into the back buffer and presents swap chain 0 into the window (or, for a
// window showing the screen larger or smaller, stretches it into a swap chain of the shown size
// and presents that one).
#pragma once

#include <cstdint>

#include "platform/D3D9.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

struct D3D9PresentStateData {
    IDirect3DSurface9* ScalingSurface;  // null when there is none
    IDirect3DTexture9* ScalingTexture;  // only when the buffer is made as a texture
    std::int32_t ScalingTextureWidth;
    std::int32_t ScalingTextureHeight;
    D3DFORMAT ScalingTextureFormat;
    // Flips left that repaint the window's border strips around the presented screen, and the
    // client rectangle they were counted for.
    std::int32_t BorderRepaintCount;
    RECT BorderClientRect;
    // A window showing the screen at another size than its own: a swap chain of the shown size,
    // which the flip stretches the screen into by the game's scaling filter, so that the system
    // presents it pixel for pixel instead of smoothing it. Null until such a flip; the size,
    // window and present interval it was asked for (also after a failed try, which is not
    // repeated until one of them changes).
    IDirect3DSwapChain9* ShownSizeChain;
    std::int32_t ShownSizeChainWidth;
    std::int32_t ShownSizeChainHeight;
    HWND ShownSizeChainWindow;
    UINT ShownSizeChainInterval;
};

// Zero at program start; released with the device (the scaling back buffer and the shown-size
// swap chain by G_D3D9_ReleaseScalingBackBuffer).
extern D3D9PresentStateData D3D9PresentState;

// The front end's PresentBackBuffer: 0, or -1 when the copy or the present failed.
int G_D3D9_ScreenFlip();
// Makes the scaling back buffer unless it exists; 0, or -1 on failure or without a device.
int G_D3D9_EnsureScalingBackBuffer();
// Makes it only in exclusive full screen; 0.
int G_D3D9_EnsureScalingBackBufferInFullScreen();
int G_D3D9_PresentScreen();
// Draws the source rectangle of the scaling back buffer into the full-screen presentation
// rectangle of the back buffer; 0 or -1.
int G_D3D9_TransferScalingBackBuffer(const RECT* source);
// Releases the buffer's surface and texture and the shown-size swap chain (the end of the
// device).
int G_D3D9_ReleaseScalingBackBuffer();
// The surface the screen is drawn into: the scaling back buffer when it exists, else the back
// buffer; null without a device.
IDirect3DSurface9* G_D3D9_ScreenSurface();
// The scaling back buffer's surface, or null.
IDirect3DSurface9* G_D3D9_GetScalingBackBufferSurface();

// The window rectangle the screen is presented into (client coordinates) for a screen of the
// given size in a window with these scale factors and client rectangle: the scaled screen,
// centred in the client area when it is smaller there, and its source rectangle. `centred` (a
// maximised window that fits the image to its client area) centres it at a factor of exactly 1
// too, where the mouse is mapped.
struct D3D9PresentRects {
    RECT Source;
    RECT Dest;
};
D3D9PresentRects ComputeWindowedPresentRects(int screenWidth, int screenHeight, double scaleX,
                                             double scaleY, const RECT& client, int emulate320x240,
                                             int toolbarHeight = 0, int centred = 0);
// The same in a window of the program's: the screen at the window's scale factors times the
// display's own scaling (its DPI over 96), from the client's top-left corner; the program places
// and sizes its window, so nothing is centred or painted around it.
D3D9PresentRects ComputeProgramWindowPresentRects(int screenWidth, int screenHeight, double scaleX,
                                                  double scaleY, int dpiX, int dpiY,
                                                  int emulate320x240);

// The part of the screen a flip shows: the whole screen, or with the presentation sub-rectangle
// setting that rectangle (corners in either order) clipped to the screen; false when nothing of
// it is left.
bool ComputePresentSource(int screenWidth, int screenHeight, int subRectSet, const RECT& subRect,
                          RECT* source);

// The formats tried, in order, for the scaling texture that shows the software screen of a colour
// type (0 to 4, the kinds of GetFixedColorFormat); `row16`, `rowAlphaTest16` and `row32` are the
// format table's 16-bit, 16-bit alpha-test and 32-bit choices. The list ends with D3DFMT_UNKNOWN.
struct D3D9FormatList {
    D3DFORMAT formats[5];
};
D3D9FormatList D3D9SoftwareScreenFormats(int colorType, D3DFORMAT row16, D3DFORMAT rowAlphaTest16,
                                         D3DFORMAT row32);

// Whether the flip paces the frame with the vertical-blank wait itself: when the device does not
// present (the skip setting), the program keeps running while inactive and the vertical blank is
// waited for.
bool D3D9FlipPacesWithVBlank(int skipPresent, int keepRunningInactive, int waitVSyncOff);

}  // namespace ZiDaz
