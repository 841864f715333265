// The Direct3D 11 objects behind the front end's graph images: one D3D11TextureData per texture
// piece (the sampled texture, a multisample target, render-target and depth views), the uploads of
// base-image rectangles into them with conversion and mip levels, the shared image-transfer
// buffer of the main thread, and the volume texture that maps a colour to the same hue at full
// brightness. The argument lists of the operations that the front end reaches are those of its
// GraphicsBackendTable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Main/DxBaseImage.h"
#include "Main/DxHandle.h"
#include "platform/D3D11.h"

namespace ZiDaz {

struct GraphImage;
struct GraphTexturePiece;

// One per texture piece of a device image (the piece's back-end record); every member null until
// made.
struct D3D11TextureData {
    ID3D11Texture2D* MultisampleTexture;  // drawn into instead of Texture when multisampled
    ID3D11Texture2D* Texture;             // the sampled texture, or the external one
    ID3D11ShaderResourceView* View;       // all mips; a cube view for cube maps
    // Drawable images: faces x mips views, entry face * mips + mip, of the multisample texture
    // when there is one, else of the texture. A tracked block.
    ID3D11RenderTargetView** RenderTargetViews;
    std::int32_t RenderTargetViewCount;
    ID3D11Texture2D* DepthTexture;
    ID3D11DepthStencilView** DepthStencilViews;  // one per mip; a tracked block
    std::int32_t DepthStencilViewCount;
    ID3D11ShaderResourceView* DepthView;  // null when the depth format cannot be sampled
};

// The module's part of the back end's state.
struct D3D11TextureStateData {
    // The main thread's staging memory of uploads; it only grows.
    void* TransferBuffer;
    std::size_t TransferBufferBytes;
    // 128 x 128 x 128 texels: the colour (2x, 2y, 2z) at full brightness.
    ID3D11Texture3D* MaxBrightnessVolume;
    ID3D11ShaderResourceView* MaxBrightnessView;
};

extern D3D11TextureStateData D3D11TextureState;

// What the texture and handle code needs of the state cache and the common constant buffers,
// which are other modules of the back end. Each link starts null, which does nothing (no view is
// bound, no buffer exists to write); those modules set their own when the back end is installed.
struct D3D11TextureLinksRecord {
    // Unbinds the view from every pixel-shader slot that holds it, drawing what is pending first,
    // and forgets it as the draw texture; 1 when it was bound, else 0.
    int (*unbindPixelView)(ID3D11ShaderResourceView* view);
    // The image of common constant buffer index (null when it does not exist), and the write of
    // bytes at a byte offset of it that marks it changed (-1 when it does not exist).
    const void* (*commonConstantImage)(int index);
    int (*writeCommonConstants)(int index, int offset, const void* data, int bytes);
    // Releases the constant buffer record of a ShaderConstantBuffer handle.
    int (*releaseConstantBuffer)(void* buffer);
};
extern D3D11TextureLinksRecord D3D11TextureLinks;

// The common constant buffers this module writes, by their index among the seven.
inline constexpr int kD3D11ShadowMatrixConstantBuffer = 2;  // vertex slot 2, 288 bytes
inline constexpr int kD3D11ShadowParamConstantBuffer = 5;   // pixel slot 2, 96 bytes

// Draws what is pending before pixels are touched outside drawing: the front end's vertex batch,
// then a deferred model draw.
void G_D3D11_FlushPendingDrawing();

// ---- Formats ----

// The DXGI format of an image's textures (the format table's entry for its format index), 0 when
// the device has none for it.
DXGI_FORMAT G_D3D11_FormatOfImage(const GraphImage* image);
// The depth formats of a depth-format index 0..2 (16, 24, 32 bits): texture, shader-resource view
// and depth-stencil view.
DXGI_FORMAT G_D3D11_GetDepthTextureFormat(int depthIndex);
DXGI_FORMAT G_D3D11_GetDepthViewFormat(int depthIndex);
DXGI_FORMAT G_D3D11_GetDepthStencilViewFormat(int depthIndex);
// The source block kinds (COLORFORMAT format kinds 1..7) that a texture of the format takes as
// they are: DXT1, DXT3, DXT5 into BC1, BC2, BC3, BC7 and BC7 sRGB into their own BC7 formats.
// Returns 1 when the blocks of the kind go in unchanged.
int G_D3D11_TakesBlocksUnchanged(DXGI_FORMAT format, int blockKind);
// Block bytes of a BC format (8 for BC1, 16 for BC2, BC3, BC7), 0 for other formats.
int G_D3D11_BlockBytesOfFormat(DXGI_FORMAT format);

// ---- Pixel arithmetic of the uploads ----

// The staging layout of one plain upload into a piece: the rectangle grows by a column where the
// image ends inside the texture exactly at the rectangle's right edge (and by a row likewise at
// its bottom), so that filtering at the image's edge samples the edge again rather than whatever
// lies beyond.
struct D3D11UploadLayout {
    std::int32_t ExtraColumn, ExtraRow;
    std::int64_t RowPitch;     // (used width + extra column) x bytes per pixel
    std::int64_t BufferBytes;  // (used height + extra row) x row pitch
};
D3D11UploadLayout G_D3D11_ComputeUploadLayout(const RECT& dest, int textureWidth, int textureHeight,
                                              int usedWidth, int usedHeight, int bytesPerPixel);
// Fills what the extension added in a staging buffer whose converted pixels are width x height at
// its start: the column at x = width repeats each row's last pixel, the row at y = height repeats
// the row above (its corner thus the diagonal neighbour).
void G_D3D11_FillUploadExtension(void* pixels, std::int64_t pitch, int bytesPerPixel, int width,
                                 int height, int extraColumn, int extraRow);
// The box of mip level k of a destination rectangle: every edge shifted right by k, at least one
// texel wide and high.
D3D11_BOX G_D3D11_MipLevelBox(const RECT& level0, int level);

// ---- Image textures and uploads ----

int G_D3D11_CreateImageTextures(GraphImage* image, void* loadContext);
int G_D3D11_ReleaseImageTextures(GraphImage* image);
// Unbinds a view that may still be bound for drawing, then releases it; 0.
int G_D3D11_ReleaseTextureView(ID3D11ShaderResourceView* view);
int G_D3D11_CheckTransferConversion(GraphImage* image, int sourceType, int* needsConversion,
                                    int alphaSourceType, int* alphaNeedsConversion);
// blendImage: the conversion option (the alpha from the source's red channel); useTransparency:
// the transparent colour becomes alpha 0 when the texture has alpha and no alpha image comes with
// the source; wholeImage: the rectangle is placed in every texture piece of the image, else in
// the graph's own draw pieces.
int G_D3D11_TransferImageToTexture(const RECT* sourceRect, int destX, int destY, HandleValue graph,
                                   const BASEIMAGE* color, const BASEIMAGE* alpha, int blendImage,
                                   int useTransparency, int wholeImage, void* loadContext);
// The uploads of one texture piece without and with mip levels: sourceRect of the colour image
// (and of the alpha image) into destRect of the texture, converted into destFormat (null for a
// block texture, whose blocks go in only whole and unchanged). conversionOption: the alpha from
// the source's red channel; transparency: the image's transparent colour becomes alpha 0. A
// rectangle of blocks that is not the whole texture is logged and skipped; both answer 0, or -1.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
    const GraphImage* image, const RECT* sourceRect, const RECT* destRect, ID3D11Texture2D* texture,
    int textureWidth, int textureHeight, int usedWidth, int usedHeight, const BASEIMAGE* color,
    const BASEIMAGE* alpha, const COLORFORMAT* destFormat, int conversionOption, int transparency,
    int loaderThread);
int G_D3D11_TransferImageMipLevels(const GraphImage* image, const RECT* sourceRect,
                                   const RECT* destRect, ID3D11Texture2D* texture, int textureWidth,
                                   int textureHeight, const BASEIMAGE* color,
                                   const BASEIMAGE* alpha, const COLORFORMAT* destFormat,
                                   int conversionOption, int transparency, int loaderThread);
// Grows the main thread's transfer buffer to at least bytes; 0, or -1 (logged) with the buffer
// empty.
int Graphics_D3D11_Texture_SetupCommonBuffer(std::size_t bytes);
int G_D3D11_ReleaseTransferBuffer();

// ---- The brightness volume ----

int G_D3D11_CreateMaxBrightnessVolume();
int G_D3D11_ReleaseMaxBrightnessVolume();

}  // namespace ZiDaz
