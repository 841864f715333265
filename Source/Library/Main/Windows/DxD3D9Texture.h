// The Direct3D 9 objects behind the front end's images and buffers: the textures and surfaces of
// every texture piece of a GraphImage, the default depth buffer, the shadow-map objects, the
// device buffers of vertex and index buffer handles and the brightness lookup volume; and the
// operations that move pixels in and out of them (uploads with mip generation, fills, copies
// between graphs, single-pixel reads, locks of the draw target, multisample resolves, movie
// frames). The argument lists of the operations that the front end reaches are those of its
// GraphicsBackendTable.
#pragma once

#include <cstdint>

#include "Main/DxBaseImage.h"
#include "Main/DxHandle.h"
#include "platform/D3D9.h"

namespace ZiDaz {

struct GraphImage;
struct GraphTexturePiece;
struct GraphHandleRecord;
struct ShadowMapRecord;
struct BufferRecord;

// One per texture piece of a device image (the piece's back-end record).
struct D3D9TextureData {
    IDirect3DTexture9* Texture;          // 2D images
    IDirect3DCubeTexture9* CubeTexture;  // cube maps
    IDirect3DSurface9* FaceSurfaces[6];  // level 0 of each face; only the first for 2D textures
    // Drawable images with multisampling draw into this instead of the texture.
    IDirect3DSurface9* MultisampleTarget;
    IDirect3DSurface9* DepthSurface;  // the image's own depth-stencil surface
};

struct D3D9VertexBufferData {
    IDirect3DVertexBuffer9* Buffer;
};

struct D3D9IndexBufferData {
    IDirect3DIndexBuffer9* Buffer;
};

// The back end's part of a ShadowMap handle's record.
struct D3D9ShadowMapData {
    IDirect3DTexture9* Texture;
    IDirect3DSurface9* Surface;  // level 0 of the texture
    IDirect3DSurface9* DepthSurface;
    std::int32_t FloatFormat;    // 1: one 16-bit float channel, 0: 32-bit colour
    std::int32_t DepthSelector;  // 0 = 16, 1 = 24, 2 = 32 bits
};

// The module's own part of the back end's state.
struct D3D9TextureStateData {
    IDirect3DSurface9* ZBuffer;  // the default depth buffer
    std::int32_t ZBufferWidth, ZBufferHeight;
    IDirect3DVolumeTexture9* BrightnessVolume;
    // The draw-target lock: a directly locked surface, or a copy in a system-memory cache surface.
    IDirect3DSurface9* LockedSurface;
    IDirect3DSurface9* LockCopySurface;
    std::int32_t LockCopyIndex;  // its surface-cache index, -1 when none
};

extern D3D9TextureStateData D3D9TextureState;

// ---- Formats ----

// The Direct3D format of an image: its explicit format number (1-22) when it names one, else the
// format-table row of its texture format number; D3DFMT_UNKNOWN when neither gives one.
D3DFORMAT D3D9FormatOfImage(const GraphImage* image);
// The Direct3D format of an explicit format number 1-22, D3DFMT_UNKNOWN for others.
D3DFORMAT D3D9ExplicitFormat(int number);
// DXT1-DXT5 as 1-5, 0 for other formats.
int D3D9DxtKind(D3DFORMAT format);

// ---- Pixel arithmetic of the uploads ----

// The smallest power of two not below n (at least 1).
int D3D9PowerOfTwoAtLeast(int n);
// The destination rectangle of one upload grows by a column when the image area ends inside the
// texture exactly at its right edge (and by a row likewise at its bottom), so that filtering at
// the image's edge samples the edge again rather than whatever lies beyond.
RECT D3D9ExtendUploadRect(RECT dest, int textureWidth, int textureHeight, int areaRight,
                          int areaBottom);
// Fills what the extension added: the column at x = width repeats the pixel to its left on every
// row, the row at y = height repeats the row above it (the corner thus its upper-left
// neighbour). pixels point at the upload's top-left pixel; width and height are the converted
// size.
void D3D9FillUploadExtension(void* pixels, int pitch, int bytesPerPixel, int width, int height,
                             int extendColumn, int extendRow);
// The destination rectangle of mip level k: every coordinate shifted right by k bits, right and
// bottom kept at least one past left and top.
RECT D3D9MipLevelRect(const RECT& level0, int level);
// Writes the next mip level of a width x height level into next (same pitch): each pixel the
// 2 x 2 average of the level, an odd edge (above 1) first repeating its last column or row into
// the room beside it. Updates the size to the new level's. 0, or -1 for a format that cannot be
// averaged.
int D3D9MakeNextMipLevel(const COLORFORMAT* format, void* level, void* next, int pitch, int* width,
                         int* height);

// ---- Image textures and uploads ----

int G_D3D9_CreateImageTextures(GraphImage* image, void* loadContext);
int G_D3D9_ReleaseImageTextures(GraphImage* image);
int G_D3D9_CheckTransferConversion(GraphImage* image, int sourceType, int* needsConversion,
                                   int alphaSourceType, int* alphaNeedsConversion);
// blendImage: the alpha is taken from the source's red channel; useTransparency: the transparent
// colour becomes alpha 0 when the texture has alpha and no alpha image comes with the source;
// wholeImage: the rectangle is placed in the whole image's textures, else in the graph's own
// pieces.
int G_D3D9_TransferImageToTexture(const RECT* sourceRect, int destX, int destY, HandleValue graph,
                                  const BASEIMAGE* color, const BASEIMAGE* alpha, int blendImage,
                                  int useTransparency, int wholeImage, void* loadContext);

// ---- The default depth buffer, shadow maps ----

int G_D3D9_CreateZBuffer();
int G_D3D9_ReleaseZBuffer();
int G_D3D9_CreateShadowMapData(ShadowMapRecord* map, int loaderThread);
int G_D3D9_ReleaseShadowMapData(ShadowMapRecord* map);

// ---- Fills, copies, read-back ----

// 0; 2 when the image is not drawable; -1 without a device.
int G_D3D9_FillGraphColor(GraphHandleRecord* graph, int red, int green, int blue, int alpha,
                          int loaderThread);
int G_D3D9_CopyGraphRect(GraphHandleRecord* dest, GraphHandleRecord* source,
                         HandleValue sourceHandle, int face, int mip, int sourceWidth,
                         int sourceHeight, int x1, int y1, int x2, int y2, int destX, int destY);
// 0xFFRRGGBB of one pixel of the draw target, or -1.
int G_D3D9_ReadPixelColor(int x, int y);
// option: the texture piece of the graph's image to read (the rectangle is in the graph's
// coordinates).
int G_D3D9_LockDrawTarget(const RECT* rect, BASEIMAGE* out, HandleValue target,
                          GraphHandleRecord* graph, int face, int mip, int readOnly, int option);
int G_D3D9_UnlockDrawTarget();
int G_D3D9_ResolveMultisample(D3D9TextureData* texture, int face);

// ---- Buffers, movies, the brightness volume ----

int G_D3D9_WriteVertexBufferData(BufferRecord* buffer, int first, const void* data, int count);
int G_D3D9_WriteIndexBufferData(BufferRecord* buffer, int first, const void* data, int count);
int G_D3D9_ReleaseBufferData(BufferRecord* buffer);
int G_D3D9_UploadMovieFrame(void* movie, GraphHandleRecord* graph);
int G_D3D9_CreateBrightnessVolume();
int G_D3D9_ReleaseBrightnessVolume();

}  // namespace ZiDaz
