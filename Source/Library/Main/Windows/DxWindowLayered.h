// Presentation through a layered main window: the window's two layered modes (a transparent
// colour and per-pixel alpha), switched on by the program before the window is made, and the copy
// of the screen into the window through a 32-bit DIB section and UpdateLayeredWindow.
#pragma once

#include "Main/DxBaseImage.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

// The DIB section the screen is copied into: top-down 32-bit ARGB rows of Width pixels.
struct LayeredWindowBitmapData {
    HBITMAP Bitmap;
    void* Bits;
    int Width;
    int Height;
};

// Zero at program load; freed at the window's end.
extern LayeredWindowBitmapData LayeredWindowBitmap;

// Before the window is made: present through a layered window keyed by the graphs' transparent
// colour (GetTransparentColor) and/or with per-pixel alpha; -1 once the window exists.
int SetLayeredWindowMode(int colorKeyMode, int alphaMode);
// 1 when the screen is presented through the layered window (either mode on).
int IsLayeredWindowPresent();
// Copies the image (the screen; rect: a part of it, null for all) into the DIB section and updates
// the layered main window with it at the window's position: with per-pixel alpha when the caller
// says the image has alpha or the system is later than XP, else keyed by the transparent colour;
// in the transparent-colour mode pixels of that colour are cleared first. A device context given
// instead of an image is passed to the window as it is (colour key). 0, or -1 when the window,
// the DIB section or UpdateLayeredWindow is not there.
int PresentToLayeredWindow(const BASEIMAGE* image, const RECT* rect, HDC dc, int alphaCapable,
                           int fromBackBuffer);
// Frees the DIB section (the window's end); 0.
int ReleaseLayeredWindowBitmap();

}  // namespace ZiDaz
