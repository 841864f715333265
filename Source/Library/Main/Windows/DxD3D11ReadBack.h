// Reading pixels back from Direct3D 11 draw targets through a staging texture, filling drawable
// graphs with a colour, copying rectangles between drawable surfaces and resolving multisampled
// graphs. The argument lists of the operations that the front end reaches are those of its
// GraphicsBackendTable.
#pragma once

#include <cstdint>

#include "Main/DxBaseImage.h"
#include "Main/DxHandle.h"
#include "platform/D3D11.h"

namespace ZiDaz {

struct GraphHandleRecord;
struct D3D11TextureData;

struct D3D11ReadBackStateData {
    // The staging texture of the lock of a draw target, mapped until the unlock.
    ID3D11Texture2D* Staging;
};

extern D3D11ReadBackStateData D3D11ReadBack;

// 0; 2 when the graph's image is not drawable; -1 without a device.
int G_D3D11_FillGraphColor(GraphHandleRecord* graph, int red, int green, int blue, int alpha,
                           int loaderThread);
// source null: the screen. The rectangles are the graphs' own (the front end checked them).
int G_D3D11_CopyGraphRect(GraphHandleRecord* dest, GraphHandleRecord* source,
                          HandleValue sourceHandle, int face, int mip, int sourceWidth,
                          int sourceHeight, int x1, int y1, int x2, int y2, int destX, int destY);
// 0xFFRRGGBB of one pixel of the draw target, or -1 when it cannot be locked.
int G_D3D11_ReadPixelColor(int x, int y);
// option: the texture piece of the graph's image to read (the rectangle is in the graph's
// coordinates); graph null reads the screen.
int G_D3D11_LockDrawTarget(const RECT* rect, BASEIMAGE* out, HandleValue target,
                           GraphHandleRecord* graph, int face, int mip, int readOnly, int option);
int G_D3D11_UnlockDrawTarget();
// Copies level mip of array slice slice of the texture into a new staging texture, maps it and
// describes rect (null: the whole level) of it in out. The staging texture lands in *slot, mapped;
// 0, or -1 (logged) with nothing left made.
int G_D3D11_ReadBackTexture(ID3D11Texture2D* texture, int slice, int mip, const RECT* rect,
                            BASEIMAGE* out, ID3D11Texture2D** slot);
// The piece's multisample texture resolved into its texture, same subresource on both sides; 0.
int G_D3D11_ResolveMultisample(D3D11TextureData* piece, int subresource, DXGI_FORMAT format);
// The other way: a rectangle of the piece's texture (its first level) copied into its multisample
// texture, texel for texel; 0. A multisampled graph is drawn through its multisample texture, which
// its next resolve copies over the texture: pixels written into the texture alone (an upload) go
// there too, or that resolve would lose them. A load thread hands the copy to the main thread.
int G_D3D11_CopyIntoMultisample(D3D11TextureData* piece, const RECT& rect, int loaderThread);

// 0xFFRRGGBB of the first pixel of a read-back view: half and single floats clamped into 0..1
// (a channel the format lacks reads as 1.0), plain 16- and 32-bit pixels by their masks; 0 for
// the channels of any other layout.
int G_D3D11_PixelColorOf(const BASEIMAGE& view);

}  // namespace ZiDaz
