// Output windows, the sub back buffer and presentation of the Direct3D 11 back end.
//
// Every window that shows the picture has an output window: a DXGI swap chain with its back
// buffer and two default views. Entry 0 belongs to the window that receives the screen. The front
// end draws at its own screen size, so drawing to the screen goes into the sub back buffer (a
// render target of that size), and the present stretches it into the swap chain's buffer, fitted
// to the window, before Present.
#pragma once

#include "platform/D3D11.h"
#include "platform/DXGI.h"

namespace ZiDaz {

inline constexpr int kD3D11OutputWindowCount = 256;

struct D3D11OutputWindow {
    int inUse;
    HWND window;
    int mainTarget;
    int fullScreen;  // 1 when the swap chain was made for exclusive full screen
    IDXGISwapChain* swapChain;
    DXGI_SWAP_CHAIN_DESC desc;  // as the swap chain reports it after creation
    IDXGIOutput* output;        // the output holding the window (vertical-blank waits)
    IDXGIOutput1* output1;      // kept, not used
    ID3D11Texture2D* backBuffer;
    D3D11_TEXTURE2D_DESC backBufferDesc;
    ID3D11ShaderResourceView* backBufferView;
    ID3D11RenderTargetView* backBufferTarget;
};

struct D3D11OutputWindowTable {
    D3D11OutputWindow entries[kD3D11OutputWindowCount];
    int inUseCount;
    int mainIndex;        // 0
    int fullScreenState;  // 1 while the main swap chain is in exclusive full screen
};

struct D3D11SubBackBufferRecord {
    int width;  // the screen size when it was made
    int height;
    ID3D11Texture2D* texture;
    ID3D11RenderTargetView* target;
    ID3D11ShaderResourceView* view;
    int format;
};

// Zero at program start.
extern D3D11OutputWindowTable D3D11OutputWindows;
extern D3D11SubBackBufferRecord D3D11SubBackBuffer;

// The entry of the window (an existing one when the window has one); -1 when the table is full or
// the swap chain or its views cannot be made.
int G_D3D11_SetupOutputWindow(HWND window, int mainTarget);
int G_D3D11_CreateOutputSwapChain(int index);
int G_D3D11_SetupOutputBuffers(int index);
// 0, or -1 for an index outside the table.
int G_D3D11_ReleaseOutputBuffers(int index);
int G_D3D11_ResizeOutputWindow(int index, int width, int height);
int G_D3D11_RecreateOutputWindow(int index);
// By window when one is given, else by index. Does not leave full screen: the caller does that.
int G_D3D11_ReleaseOutputWindow(HWND window, int index);
// Every entry (after the main swap chain has left exclusive full screen); 0.
int G_D3D11_ReleaseAllOutputWindows();
// Enters (non-zero) or leaves exclusive full screen with the main swap chain; 0.
int G_D3D11_SetFullscreenState(int flag);
int G_D3D11_SetupSubBackBuffer();
int G_D3D11_ReleaseSubBackBuffer();
// Makes the sub back buffer in full screen with a resolution mode; 0.
int G_D3D11_EnsureScalingBackBuffer();
// 0; -1 without a device or when Present fails.
int G_D3D11_PresentBackBuffer();

// What the present's rectangles depend on.
struct D3D11PresentInputs {
    int screenWidth;
    int screenHeight;
    int windowed;
    double scaleX;
    double scaleY;
    int emulate320x240;
    // The window module's maximised, fixed-size window without a program-set scale is centred
    // in its maximised client rectangle. A maximised window that stretches the screen (its scale
    // fits the screen in whole) has it in the middle of the client area, where the window module
    // maps the mouse.
    int maximized;
    int resizable;
    int scaleSet;
    RECT maximizedClient;
    int stretchedWhenMaximized;
    int clientWidth;
    int clientHeight;
    // A toolbar above the client area.
    int toolbar;
    int toolbarHeight;
    // Full screen: the resolution mode in effect and the front end's presentation rectangle.
    int fullScreenMode;
    RECT presentRect;
    int backBufferWidth;
    int backBufferHeight;
};

struct D3D11PresentRects {
    RECT source;
    RECT destination;
};

// The source rectangle of the sub back buffer and where it lands in the back buffer, cut at the
// back buffer's right and bottom with the source shrunk in proportion, so that what shows is not
// squeezed.
D3D11PresentRects ComputeD3D11PresentRects(const D3D11PresentInputs& in);

}  // namespace ZiDaz
