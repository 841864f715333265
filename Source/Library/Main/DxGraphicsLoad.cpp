// Loading graphs from image files, images in memory, Windows bitmaps and base images, at once or
// as a job on a load thread; the transfers of images into graphs; divided graphs cut from one
// image; the memory of what each graph was filled from and the refill of every graph after the
// device was lost.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxChar.h"
#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxWideText.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

namespace {

// Passed with __LINE__ to the tracked allocator as the label of the blocks that hold restore
// sources.
constexpr const char* kSourceFile = "DxGraphics";
// A size in bytes, not characters: the path buffers are declared as kFullPathBytes / 2 char16_t,
// so 1024 units with the terminator, and their sizeof is what MakeFullPath receives. Change the
// two together, or the byte count and the buffers part ways.
constexpr int kFullPathBytes = 2048;
// At 4 bytes a handle, 16000 cells take 64000 bytes, which stays below the 65536 of the block that
// carries them to the load thread.
constexpr int kMaxAsyncDivCells = 16000;

// Guards RefCount of every GraphRestoreSource. Cells of a divided graph share one source, and
// graphs are loaded and released from load threads as well as the main thread, so both the
// increment in SetGraphRestoreSource and the decrement in ReleaseGraphRestoreSource take it.
std::mutex gSourceLock;

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

// Kinds 1 to 7 hold their pixels as 4 by 4 blocks, and 0 is plain. Sizes, rectangles and decoding
// all branch on this test, so a new block kind has to fall inside the range or be added here.
bool IsBlockKind(int kind) {
    return kind >= 1 && kind <= 7;
}

// Rounds a size or coordinate up to the next block edge: 5 gives 8, and 8 stays 8.
int RoundUp4(int v) {
    return (v + 3) / 4 * 4;
}

// Bytes the pixels of an image really take: every face, and blocks rounded up at every level.
std::int64_t ImageStorageBytes(const BASEIMAGE* image) {
    // An ImageCount of 0 stands for an ordinary single image, so it still counts as one face.
    const int faces = image->ImageCount != 0 ? image->ImageCount : 1;
    const int kind = image->Format.FormatKind;
    std::int64_t face = 0;
    if (IsBlockKind(kind)) {
        // Kind 1 takes 8 bytes a block and the other block kinds 16. A 10 by 6 image of kind 1 has
        // 3 by 2 blocks, 48 bytes; its next level, 5 by 3, has 2 by 1 blocks, 16 bytes, so two
        // levels make 64.
        const int blockBytes = kind == 1 ? 8 : 16;
        const int levels = std::max(image->MipCount, 1);
        for (int l = 0; l < levels; ++l) {
            // Halving stops at one pixel, since a long thin image reaches 1 on its short side some
            // levels before the other, and a side of 0 would drop those levels from the total.
            std::int64_t w = std::max<std::int64_t>(std::int64_t{image->Width} >> l, 1);
            std::int64_t h = std::max<std::int64_t>(std::int64_t{image->Height} >> l, 1);
            face += ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
        }
    } else {
        // The larger of the two figures is taken, so rows padded beyond their pixels are counted
        // with their padding. SetGraphRestoreSource sizes its copy by this result and then copies
        // that many bytes.
        face = std::max<std::int64_t>(BaseImageDataSize(image),
                                      std::int64_t{image->Pitch} * image->Height);
    }
    // The -1 tells SetGraphRestoreSource that the size is unusable; it then logs and keeps no
    // source.
    return face < 0 ? -1 : face * faces;
}

std::size_t Align16(std::size_t v) {
    return (v + 15) / 16 * 16;
}

// A BASEIMAGE over a bitmap object's pixels.
bool ImageOverBitmap(HBITMAP bitmap, const COLORFORMAT* format, BASEIMAGE* out) {
    // Cleared first, so that a false return leaves an empty image. No pixels are copied: on
    // success out points at the bitmap's own memory and may be used only while the bitmap exists.
    std::memset(out, 0, sizeof(*out));
    if (bitmap == nullptr || format == nullptr || SystemApi.GetObjectA == nullptr) return false;
    BITMAP bm{};
    if (SystemApi.GetObjectA(bitmap, sizeof(bm), &bm) == 0) return false;
    out->Format = *format;
    out->Width = bm.bmWidth;
    // A negative height is taken as its absolute value, so 480 rows are described whichever sign
    // the bitmap reports.
    out->Height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    // Windows bitmap rows end on a 4-byte boundary: 5 pixels of 24 bits are 15 bytes, so the pitch
    // becomes 16.
    out->Pitch = (bm.bmWidth * format->BitsPerPixel / 8 + 3) / 4 * 4;
    out->Pixels = bm.bmBits;
    return true;
}

void LogWithFullPath(const char16_t* format, const char16_t* name) {
    char16_t full[kFullPathBytes / 2];
    full[0] = 0;
    // With no name, as for a divided load from memory, the current directory is logged in its
    // place, so the format's %s still receives a terminated string.
    if (name != nullptr) {
        MakeFullPath(name, full, sizeof(full), nullptr);
    } else {
        StreamGetCurrentDir(full, sizeof(full));
    }
    WriteLogFormatUtf16(format, full);
}

// Copies packed wide text, which may stand unaligned, into an aligned buffer.
void CopyPackedName(const char16_t* packed, char16_t* out, std::size_t chars) {
    out[0] = 0;
    // The terminator is written after each unit before the zero test, so out is terminated
    // wherever the loop stops. A null source gives an empty string, and a name longer than the
    // buffer is cut at chars - 1 units.
    for (std::size_t i = 0; packed && i + 1 < chars; ++i) {
        std::memcpy(&out[i], reinterpret_cast<const unsigned char*>(packed) + 2 * i, 2);
        out[i + 1] = 0;
        if (!out[i]) break;
    }
}

// Names the same four sources that ReadGraphSourceImage tries. An alpha source by itself does not
// count, since there the alpha is read only alongside a colour image.
bool SourceGiven(const GraphLoadRequest* r) {
    return r->FileName || r->Data || r->BitmapInfo || r->ColorImage;
}

}  // namespace

// ---- Parameters ----

int InitLoadGraphParams(LoadGraphParams* p) {
    // The clearing covers the fields that the two set-ups below do not reach, among them the movie
    // options and NoRestoreData, which so start at 0.
    std::memset(p, 0, sizeof(*p));
    InitImageLoadParams(&p->ImageParams, 0);
    InitGraphCreateParamsFromSettings(&p->Create);
    p->NoTransparency = GraphCreationSettings.NoTransparentColor;
    return 0;
}

namespace {

// Builds a request that names no source and no handle; the entry points then fill in what they
// were given. The parameters are copied by value, so a request that is queued later keeps the
// settings in force when it was made. Null params take the current global settings.
void InitRequest(GraphLoadRequest* r, const LoadGraphParams* params) {
    std::memset(r, 0, sizeof(*r));
    if (params) {
        r->Params = *params;
    } else {
        InitLoadGraphParams(&r->Params);
    }
    // Zero could be mistaken for a handle by the tests for >= 0, so "no handle" is written as -1
    // after the clearing.
    r->Handle = -1;
    r->BaseHandle = -1;
}

}  // namespace

// ---- Reading the source ----

int ReadGraphSourceImage(const GraphLoadRequest* request, GraphSourceImages* out) {
    // Fills out from the first source present, in the order file, memory, Windows bitmap, base
    // image; later ones are ignored. Owned records whether the pixels were read here or belong to
    // the caller, which decides how ReleaseGraphSourceImage undoes this call. A successful call
    // must be paired with that release.
    std::memset(out, 0, sizeof(*out));
    out->Result = -1;
    const LoadGraphParams& p = request->Params;
    // The graph widens what it is given to its own pixels: a reader that can write 32-bit
    // pixels itself saves it that step.
    ImageLoadParams imageParams = p.ImageParams;
    imageParams.PreferXrgb8 = 1;
    if (request->FileName) {
        out->Owned = 1;
        // The mirror argument is 0 although the request may ask for mirroring: the flip is made
        // once, at the end of this method, for all four kinds of source. RestoreAllGraphs, which
        // does not come through here, passes the flag to the reader instead.
        out->Result = LoadBaseImageWithAlphaFile(
            &imageParams, request->FileName, nullptr, 0, 0, nullptr, 0, 0, &out->ReadColor,
            p.Create.NoAlphaFile ? nullptr : &out->ReadAlpha, 0, p.NoTransparency);
    } else if (request->Data) {
        out->Owned = 1;
        out->Result = LoadBaseImageWithAlphaFile(
            &imageParams, nullptr, request->Data, static_cast<std::size_t>(request->DataSize), 1,
            request->AlphaData, static_cast<std::size_t>(request->AlphaSize), 1, &out->ReadColor,
            request->AlphaData ? &out->ReadAlpha : nullptr, 0, p.NoTransparency);
    } else if (request->BitmapInfo) {
        out->Owned = 1;
        // Read as copies (flag 1), a DIB answers 1 when it was read.
        if (ReadBitmapInfoImage(request->BitmapInfo, request->BitmapBits, &out->ReadColor, 1) ==
            1) {
            out->Result = 1;
            if (request->AlphaBitmapInfo) {
                if (ReadBitmapInfoImage(request->AlphaBitmapInfo, request->AlphaBitmapBits,
                                        &out->ReadAlpha, 1) == 1) {
                    out->Result = 0;
                } else {
                    // An alpha bitmap that was given but cannot be read fails the whole load, so
                    // the colour copy already made is disposed here; with Result at -1 the release
                    // would pass over it.
                    DisposeBaseImage(&out->ReadColor);
                    out->Result = -1;
                }
            }
        }
    } else if (request->ColorImage) {
        out->Owned = 0;
        out->Result = 1;
        // The caller's BASEIMAGE objects are used directly, without a copy. A mirror below
        // therefore flips the caller's pixels for the length of the load.
        out->Color = request->ColorImage;
        out->Alpha = request->AlphaImage;
    }
    if (out->Result < 0) return -1;
    // ReadAlpha is offered only on Result 0. On Result 1 the alpha pointer is null and later steps
    // take transparency from the colour image or the transparent colour.
    if (out->Owned) {
        out->Color = &out->ReadColor;
        out->Alpha = out->Result == 0 ? &out->ReadAlpha : nullptr;
    }
    if (request->Mirror) {
        // Images read here are the load's own: block-compressed ones are decoded so that they can
        // be mirrored. The caller's own images, and blocks that cannot be decoded, are mirrored
        // only when plain.
        if (out->Owned) {
            DecodeBlockCompressedBaseImage(out->Color, 1);
            if (out->Alpha) DecodeBlockCompressedBaseImage(out->Alpha, 1);
        }
        MirrorBaseImageHorizontally(out->Color);
        if (out->Alpha) MirrorBaseImageHorizontally(out->Alpha);
    }
    return out->Result;
}

// Undoes ReadGraphSourceImage: pixels read there are disposed, and the caller's images are flipped
// back by mirroring them a second time. Whatever needs the images as loaded, such as the copy made
// by SetGraphRestoreSource, has to run before this.
int ReleaseGraphSourceImage(const GraphLoadRequest* request, GraphSourceImages* images) {
    if (images->Result < 0) return 0;
    if (images->Owned) {
        DisposeBaseImage(&images->ReadColor);
        if (images->Result == 0) DisposeBaseImage(&images->ReadAlpha);
    } else if (request->Mirror) {
        MirrorBaseImageHorizontally(images->Color);
        if (images->Alpha) MirrorBaseImageHorizontally(images->Alpha);
    }
    // Marks the images as released, so a second call returns at the first test instead of
    // disposing or flipping again.
    images->Result = -1;
    return 0;
}

// ---- Shaping and filling ----

int SetUpGraphImageForBaseImage(const GraphCreateParams* params, HandleValue graph,
                                BASEIMAGE* color, BASEIMAGE* alpha, int flag, void* loadContext) {
    (void)flag;
    if (!G().Initialised) return -1;
    // A null loadContext means the call is not part of a load job. Only then may it block until
    // the window is active; the same test guards the wait in StartGraphLoad and StartDivGraphLoad.
    if (loadContext == nullptr) WaitWhileWindowInactive();
    // Colour and alpha are combined pixel for pixel, so their sizes must agree exactly; nothing
    // here scales one to the other.
    if (alpha && (alpha->Width != color->Width || alpha->Height != color->Height)) return -1;
    const COLORFORMAT& f = color->Format;
    // A block image that is not whole blocks would be read past a plain alpha image.
    if (alpha && IsBlockKind(f.FormatKind) && !IsBlockKind(alpha->Format.FormatKind) &&
        (color->Width % 4 != 0 || color->Height % 4 != 0)) {
        return -1;
    }
    // The caller's settings stay as they are: the image's own format is written into a copy, which
    // overrides the settings where the two differ.
    GraphCreateParams p = *params;
    // Six images in one BASEIMAGE are the six faces of a cube map. TransferBaseImageRectToGraph
    // later refuses an image whose face count does not agree with this flag.
    p.CubeMap = color->ImageCount == 6 ? 1 : 0;
    // A palette graph needs a plain image of one byte a pixel with the standard colour masks, no
    // separate alpha, and a setting that allows palettes. A palette that carries alpha is accepted
    // only when a device is present; without one the graph is set up without a palette.
    const bool palette = f.FormatKind == 0 && f.BytesPerPixel == 1 && f.ChannelCount == 0 &&
                         f.RedMask == 0xFF0000 && f.GreenMask == 0xFF00 && f.BlueMask == 0xFF &&
                         alpha == nullptr && !p.NoPaletteGraphs &&
                         !(!G().DevicePresent && f.AlphaMask != 0);
    // An image that states its channels and their bits decides the storage itself. The numbers go
    // to the drawable or the ordinary fields according to the kind of graph, as the two kinds keep
    // separate settings.
    if (f.ChannelCount != 0 && f.BitsPerChannel != 0) {
        p.BitsPerChannel = f.BitsPerChannel;
        if (p.Drawable) {
            p.DrawableFloat = f.FloatFlag;
            p.DrawableChannelCount = f.ChannelCount;
        } else {
            p.Float = f.FloatFlag;
            p.ChannelCount = f.ChannelCount;
        }
    }
    // Alpha may come from a mask, from an alpha channel width or from the separate image; any one
    // of them makes the graph's storage carry alpha.
    const int hasAlpha = (f.AlphaMask != 0 || f.AlphaWidth != 0 || alpha != nullptr) ? 1 : 0;
    return SetUpGraphImage(&p, graph, color->Width, color->Height, hasAlpha, palette ? 1 : 0, 8,
                           f.FormatKind, color->MipCount ? color->MipCount : -1, loadContext);
}

namespace {

// The colour image's pixels taken over by the new software graph as its own, where they are laid
// out as its pixels already, instead of a copy of them; true when taken (color's Pixels are null
// then).
bool TakeImagePixelsIntoGraph(BASEIMAGE* color, HandleValue graph, int useTransparency,
                              void* loadContext) {
    // The pixels can change hands only when the graph shows its whole software image and that
    // image has the source's size. A graph offset inside a larger image shares it with others, and
    // swapping the pixels would replace theirs too. On false the caller falls back to an ordinary
    // fill.
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr || r->Image == nullptr || !r->Image->Format.SoftwareImage ||
        r->Image->Format.BlendImage || r->Image->Format.CubeMap || r->X != 0 || r->Y != 0 ||
        r->Width != color->Width || r->Height != color->Height) {
        return false;
    }
    if (TakeBaseImagePixelsIntoMemImg(color, &r->Image->Image, useTransparency) != 0) return false;
    // FillGraphFromImageAt would have recorded where in the picture the graph begins. As it is
    // skipped on this path, the origin is set here, since RestoreAllGraphs reads it to place the
    // refill.
    r->SourceX = r->SourceY = 0;
    r->SourceXF = r->SourceYF = 0.0f;
    // The graph's view onto its image follows the new pixels.
    return BuildGraphDrawPieces(graph) == 0;
}

// Shared body of the single loads and of the base graph of a divided load. With reuse it refills
// an existing graph; otherwise it shapes new storage from the image and fills it. pixelsGiven says
// that the colour pixels belong to the load and may be handed to the graph, after which color
// holds none.
int SetUpGraph(const GraphCreateParams* params, int reuse, HandleValue graph, BASEIMAGE* color,
               BASEIMAGE* alpha, int textureFlag, int noTransparency, void* loadContext,
               bool pixelsGiven) {
    if (color == nullptr) return -1;
    // The formats may come straight from a caller, so the derived mask is worked out again before
    // any step below relies on it. This writes to the caller's BASEIMAGE.
    RecomputeColorFormatUnusedMask(&color->Format);
    if (alpha) RecomputeColorFormatUnusedMask(&alpha->Format);
    if (reuse) {
        GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
        // A refill keeps the graph's storage, so the new picture must have exactly the graph's
        // size. A different size gives -1 and leaves the old pixels in place.
        if (r == nullptr || color->Width != r->Width || color->Height != r->Height) return -1;
        if (alpha && (alpha->Width != r->Width || alpha->Height != r->Height)) return -1;
        // A refill that could not be made is reported, not passed off as done.
        return FillGraphFromImageAt(color, alpha, 0, 0, graph, !noTransparency, loadContext) < 0
                   ? -1
                   : 0;
    }
    // The fill writes every pixel of the new image; only a fill that fails (and so wrote none)
    // leaves it to be cleared.
    GraphCreateParams p = *params;
    // Tells SetUpGraphImage to skip clearing the new storage. That holds only because the steps
    // below either fill it, replace it or clear it themselves.
    p.FilledAtOnce = 1;
    int result = SetUpGraphImageForBaseImage(&p, graph, color, alpha, textureFlag, loadContext);
    // With a separate alpha the two images have to be merged pixel by pixel, so the pixels are
    // taken over only when the colour image stands alone.
    if (result == 0 && pixelsGiven && alpha == nullptr &&
        TakeImagePixelsIntoGraph(color, graph, !noTransparency, loadContext)) {
        return 0;
    }
    if (result == 0 &&
        FillGraphFromImageAt(color, alpha, 0, 0, graph, !noTransparency, loadContext) < 0) {
        GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
        if (r != nullptr && r->Image != nullptr) ClearGraphSoftwareImage(r->Image);
    }
    return result;
}

}  // namespace

// Keeps pixelsGiven off, so the caller's pixels are copied and color stays usable afterwards.
// Divided loads and CreateGraphFromBaseImageNow come in here.
int SetUpGraphFromBaseImage(const GraphCreateParams* params, int reuse, HandleValue graph,
                            BASEIMAGE* color, BASEIMAGE* alpha, int textureFlag, int noTransparency,
                            void* loadContext) {
    return SetUpGraph(params, reuse, graph, color, alpha, textureFlag, noTransparency, loadContext,
                      false);
}

// ---- Transfers ----

int FillGraphFromImageAt(BASEIMAGE* color, BASEIMAGE* alpha, int x, int y, HandleValue graph,
                         int useTransparency, void* loadContext) {
    if (!G().Initialised || color == nullptr) return -1;
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr || r->Image == nullptr) return -1;
    // Here x and y are a position in the image, not in the graph: with x = 32, image column 32
    // lands on graph column 0. They are remembered so that RestoreAllGraphs can repeat the same
    // fill after a device loss.
    r->SourceX = x;
    r->SourceY = y;
    r->SourceXF = static_cast<float>(x);
    r->SourceYF = static_cast<float>(y);
    // The rectangle has the image's full size even when it starts inside the image. For a software
    // graph the transfer then cuts it to the graph's width and height, so a divided cell receives
    // its own part and no more.
    RECT rect{x, y, x + color->Width, y + color->Height};
    return TransferBaseImageRectToGraph(&rect, 0, 0, graph, color, alpha,
                                        r->Image->Format.BlendImage, useTransparency, 0,
                                        loadContext);
}

int FillGraphFromImageRect(BASEIMAGE* color, BASEIMAGE* alpha, const RECT* rect, int x, int y,
                           HandleValue graph, int useTransparency, void* loadContext) {
    if (!G().Initialised || color == nullptr || rect == nullptr) return -1;
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr || r->Image == nullptr) return -1;
    // Here x and y are the place in the graph, so the origin is the image position that lines up
    // with graph pixel 0, 0. A rectangle that starts at image column 40 and goes to graph column 8
    // gives 32. It may be negative when the graph position is the larger.
    r->SourceX = rect->left - x;
    r->SourceY = rect->top - y;
    r->SourceXF = static_cast<float>(r->SourceX);
    r->SourceYF = static_cast<float>(r->SourceY);
    return TransferBaseImageRectToGraph(rect, x, y, graph, color, alpha,
                                        r->Image->Format.BlendImage, useTransparency, 0,
                                        loadContext);
}

// The one place where image pixels enter a graph. It works on local copies of the image records,
// decodes blocks when the target cannot take them, then copies into the MEMIMG of a software graph
// or hands the work to the back end. With wholeImage set, x and y count from the corner of the
// shared GraphImage instead of the graph's own corner. An empty rectangle is a success that does
// nothing.
int TransferBaseImageRectToGraph(const RECT* sourceRect, int x, int y, HandleValue graph,
                                 const BASEIMAGE* color, const BASEIMAGE* alpha, int blendImage,
                                 int useTransparency, int wholeImage, void* loadContext) {
    if (!G().Initialised || color == nullptr || sourceRect == nullptr) return -1;
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr || r->Image == nullptr) return -1;
    GraphImage* image = r->Image;
    // A shallow copy: the rounding and decoding below change width, height and pixel pointer here,
    // while the caller's record keeps its own.
    BASEIMAGE c = *color;
    BASEIMAGE a{};
    BASEIMAGE* ap = nullptr;
    if (alpha) {
        a = *alpha;
        ap = &a;
    }
    const bool block = IsBlockKind(c.Format.FormatKind);
    if (block) {
        c.Width = RoundUp4(c.Width);
        c.Height = RoundUp4(c.Height);
        if (ap) {
            a.Width = RoundUp4(a.Width);
            a.Height = RoundUp4(a.Height);
        }
    }
    // A cube graph takes only an image with faces, and an ordinary graph only one without, for the
    // face loop of one has no counterpart in the other.
    if ((image->Format.CubeMap != 0) != (c.ImageCount != 0)) return -1;
    RECT rect = *sourceRect;
    // Blocks cannot be split, so the edges of the rectangle move up to block edges: a right edge
    // of 30 becomes 32, in step with the rounded image width.
    if (block) {
        rect.left = RoundUp4(rect.left);
        rect.top = RoundUp4(rect.top);
        rect.right = RoundUp4(rect.right);
        rect.bottom = RoundUp4(rect.bottom);
    }
    if (rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0) return 0;
    bool decodeColor = false, decodeAlpha = false;
    // A device image may be able to take the blocks as they are, so the back end is asked for
    // colour and alpha separately. A software image holds plain pixels, so block-compressed colour
    // has to be decoded for it.
    if (image->Format.DeviceImage) {
        int needColor = 0, needAlpha = 0;
        Backend_CheckTransferConversion(image, c.Format.FormatKind, &needColor,
                                        ap ? ap->Format.FormatKind : -1, &needAlpha);
        decodeColor = needColor != 0;
        decodeAlpha = ap && needAlpha != 0;
    } else {
        decodeColor = block;
        decodeAlpha = decodeColor && ap;
    }
    void* decodedColor = nullptr;
    void* decodedAlpha = nullptr;
    // Called when decoding fails. If the colour was decoded before the alpha failed, its buffer is
    // freed here, as the clean-up at the end of the method is not reached.
    auto failDecode = [&] {
        WriteLogTextUtf16(u"標準イメージ用のメモリ確保に失敗しました\n");
        if (decodedColor) FreeTrackedMemory(decodedColor);
        return -1;
    };
    if (decodeColor && IsBlockKind(c.Format.FormatKind)) {
        if (DecodeBlockCompressedBaseImage(&c, 0) != 0) return failDecode();
        // Decoding pointed the local copy at a fresh buffer. The address is kept so that exactly
        // this buffer is freed at the end, not the caller's pixels.
        decodedColor = c.Pixels;
    }
    if (decodeAlpha && IsBlockKind(a.Format.FormatKind)) {
        if (DecodeBlockCompressedBaseImage(&a, 0) != 0) return failDecode();
        decodedAlpha = a.Pixels;
    }
    int result = 0;
    if (image->Format.SoftwareImage) {
        int width = rect.right - rect.left, height = rect.bottom - rect.top;
        int destX = x, destY = y;
        // The copy is cut to the room left at the destination. With a graph 64 wide and x = 48, at
        // most 16 columns are copied; for a graph that starts at column 128 of its image they then
        // go to image column 176. With wholeImage the limit is the shared image's size and no
        // offset is added.
        if (wholeImage) {
            width = std::min(width, image->Width - destX);
            height = std::min(height, image->Height - destY);
        } else {
            width = std::min(width, r->Width - destX);
            height = std::min(height, r->Height - destY);
            destX += r->X;
            destY += r->Y;
        }
        // A destination beyond the right or bottom edge leaves nothing to copy, and the call still
        // succeeds.
        if (width > 0 && height > 0) {
            MEMIMG* target = &image->Image;
            if (CopyBaseImageIntoMemImg(&c, ap, target, rect.left, rect.top, width, height, destX,
                                        destY, useTransparency) < 0) {
                result = -1;
            }
            MemImgShared* shared = target->Shared;
            // The copy may have brought a new palette, so the index that counts as transparent is
            // searched for again. The first matching entry wins, and index 0 is stored when none
            // matches.
            if (result == 0 && shared->UsePalette && shared->PaletteTable) {
                // The graph's own colour, kept from its creation, as its other pixels are keyed.
                const std::uint32_t key = image->TransparentColor & 0xFFFFFF;
                // The key in the 5-6-5 layout of a 16-bit palette: 0xFF00FF becomes 0xF800 from
                // red, 0 from green and 0x1F from blue, together 0xF81F. The comparison with a
                // 32-bit palette ignores the top byte instead.
                const std::uint32_t key16 =
                    (key >> 16 & 0xF8) << 8 | (key >> 8 & 0xFC) << 3 | (key & 0xFF) >> 3;
                std::uint32_t found = 0;
                for (int i = 0; i < 256; ++i) {
                    bool match =
                        shared->ColorType == 1
                            ? (static_cast<std::uint32_t*>(shared->PaletteTable)[i] & 0xFFFFFF) ==
                                  key
                            : static_cast<std::uint16_t*>(shared->PaletteTable)[i] == key16;
                    if (match) {
                        found = static_cast<std::uint32_t>(i);
                        break;
                    }
                }
                shared->TransColor = found;
            }
        }
    } else {
        result = Backend_TransferImageToTexture(&rect, x, y, graph, &c, ap, blendImage,
                                                useTransparency, wholeImage, loadContext) < 0
                     ? -1
                     : 0;
    }
    // Both buffers are freed on success and on failure of the transfer; they exist only for the
    // length of this call.
    if (decodedColor) FreeTrackedMemory(decodedColor);
    if (decodedAlpha) FreeTrackedMemory(decodedAlpha);
    return result;
}

namespace {

// One axis of a clip against a piece: false when they miss each other.
bool ClipAxis(int destStart, int length, int pieceStart, int pieceLength, int* textureOffset,
              int* sourceOffset, int* extent) {
    // Ranges that merely touch count as a miss, and the outputs are then left unset, so a caller
    // must test the result first. Example: 100 pixels sent to 200 against a piece at 256 that is
    // 64 long overlap from 256 to 300, which gives texture offset 0, source offset 56 and extent
    // 44.
    if (destStart + length <= pieceStart || pieceStart + pieceLength <= destStart) return false;
    if (destStart < pieceStart) {
        *textureOffset = 0;
        *sourceOffset = pieceStart - destStart;
    } else {
        *textureOffset = destStart - pieceStart;
        *sourceOffset = 0;
    }
    *extent =
        std::min(destStart + length, pieceStart + pieceLength) - std::max(destStart, pieceStart);
    return true;
}

// Clips both axes and turns the overlap into two rectangles of equal size, one in the texture and
// one in the source image. texelX and texelY shift the first to where the piece begins inside its
// texture. The result is -1 when either axis misses, and the output rectangles are then untouched.
int ClipTransfer(int pieceX, int pieceY, int pieceWidth, int pieceHeight, int texelX, int texelY,
                 const RECT* sourceRect, int width, int height, int x, int y, RECT* textureRect,
                 RECT* sourceOut, int blockFlag) {
    int tx, ty, sx, sy, w, h;
    if (!ClipAxis(x, width, pieceX, pieceWidth, &tx, &sx, &w) ||
        !ClipAxis(y, height, pieceY, pieceHeight, &ty, &sy, &h)) {
        return -1;
    }
    *textureRect = RECT{tx + texelX, ty + texelY, tx + texelX + w, ty + texelY + h};
    *sourceOut = RECT{sourceRect->left + sx, sourceRect->top + sy, sourceRect->left + sx + w,
                      sourceRect->top + sy + h};
    // For block images both rectangles are moved to block edges in the same way, so a left edge of
    // 6 becomes 8 and a right edge of 30 becomes 32.
    if (blockFlag) {
        for (RECT* rc : {textureRect, sourceOut}) {
            rc->left = RoundUp4(rc->left);
            rc->top = RoundUp4(rc->top);
            rc->right = RoundUp4(rc->right);
            rc->bottom = RoundUp4(rc->bottom);
        }
    }
    return 0;
}

}  // namespace

// Clips against the part of a texture that one graph shows. Positions count from the graph's
// corner, and TexX and TexY add the place of that part within the texture.
int ClipTransferToDrawPiece(const GraphDrawPiece* piece, const RECT* sourceRect, int width,
                            int height, int x, int y, RECT* textureRect, RECT* sourceRectOut,
                            int blockFlag) {
    return ClipTransfer(piece->X, piece->Y, piece->Width, piece->Height, piece->TexX, piece->TexY,
                        sourceRect, width, height, x, y, textureRect, sourceRectOut, blockFlag);
}

// Clips against a whole texture of the shared image. Positions count from the image's corner, and
// a piece begins at texel 0, so no shift is needed. UsedWidth and UsedHeight keep the copy out of
// the padding of a texture larger than its part of the image.
int ClipTransferToTexturePiece(const GraphTexturePiece* piece, const RECT* sourceRect, int width,
                               int height, int x, int y, RECT* textureRect, RECT* sourceRectOut,
                               int blockFlag) {
    return ClipTransfer(piece->X, piece->Y, piece->UsedWidth, piece->UsedHeight, 0, 0, sourceRect,
                        width, height, x, y, textureRect, sourceRectOut, blockFlag);
}

namespace {

// The colour and alpha bitmaps of a transfer described as images; false when the colour bitmap
// has no image.
bool ImagesOverBitmaps(HBITMAP bitmap, HBITMAP alphaBitmap, const COLORFORMAT* format,
                       BASEIMAGE* colorImage, BASEIMAGE* alphaImage, BASEIMAGE** color,
                       BASEIMAGE** alpha) {
    // A missing or unusable alpha bitmap is no failure: the transfer goes on with a null alpha.
    // The images point into the bitmaps, so they serve only while the caller's bitmaps and records
    // last.
    if (!ImageOverBitmap(bitmap, format, colorImage)) return false;
    *color = colorImage;
    *alpha = ImageOverBitmap(alphaBitmap, format, alphaImage) ? alphaImage : nullptr;
    return true;
}

// Records on the graph's new restore source whether its load looked for an "_a" alpha file: a
// restore that looked where the load did not would take another picture as the alpha.
void NoteRestoreAlphaFile(HandleValue graph, int noAlphaFile, void* loadContext) {
    // Has to follow SetGraphRestoreSource, which replaces the record and leaves this field at 0.
    // If no source could be kept there is nothing to mark, and the call does nothing.
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r != nullptr && r->Restore != nullptr) r->Restore->NoAlphaFile = noAlphaFile ? 1 : 0;
}

}  // namespace

// Fills the graph from an image or from bitmaps, then keeps a full copy of the pixels as its
// restore source in place of the earlier one. The result reports the fill; if the copy cannot be
// allocated, the graph is filled all the same but has no source for RestoreAllGraphs.
int TransferImageToGraph(const COLORFORMAT* format, HBITMAP bitmap, HBITMAP alphaBitmap,
                         int useBitmap, BASEIMAGE* color, BASEIMAGE* alpha, int x, int y,
                         HandleValue graph) {
    if (!G().Initialised) return -1;
    BASEIMAGE bc{}, ba{};
    if (useBitmap && !ImagesOverBitmaps(bitmap, alphaBitmap, format, &bc, &ba, &color, &alpha))
        return -1;
    const int useTransparency = GraphCreationSettings.NoTransparentColor ? 0 : 1;
    if (FillGraphFromImageAt(color, alpha, x, y, graph, useTransparency, nullptr) != 0) return -1;
    SetGraphRestoreSource(1, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                          color, alpha, 0, 0, GraphCreationSettings.NoTransparentColor, -1,
                          nullptr);
    return 0;
}

int TransferImageRectToGraph(const COLORFORMAT* format, HBITMAP bitmap, HBITMAP alphaBitmap,
                             int useBitmap, BASEIMAGE* color, BASEIMAGE* alpha, const RECT* rect,
                             int x, int y, HandleValue graph) {
    if (!G().Initialised) return -1;
    BASEIMAGE bc{}, ba{};
    // With useBitmap set, color and alpha are redirected to the local images over the bitmaps, and
    // the image arguments passed in are ignored.
    if (useBitmap && !ImagesOverBitmaps(bitmap, alphaBitmap, format, &bc, &ba, &color, &alpha))
        return -1;
    const int useTransparency = GraphCreationSettings.NoTransparentColor ? 0 : 1;
    return FillGraphFromImageRect(color, alpha, rect, x, y, graph, useTransparency, nullptr);
}

// ---- Single loads ----

int LoadGraphNow(GraphLoadRequest* request, void* loadContext) {
    // Does the load itself, on the calling thread or inside a job. It reads the source, builds or
    // refills the graph, records the restore source and then releases the images. A source that is
    // no image is tried as a movie, but only for a new graph read from a file or memory. It
    // neither makes nor deletes the handle; StartGraphLoad or the job does that.
    GraphSourceImages images;
    const LoadGraphParams& p = request->Params;
    if (ReadGraphSourceImage(request, &images) >= 0) {
        // Pixels read from a file or file image are the load's own, and a new graph may keep
        // them; the restore source of a graph made from images is those images.
        const bool pixelsGiven = images.Owned && (request->FileName || request->Data);
        int result =
            SetUpGraph(&p.Create, request->Reuse, request->Handle, images.Color, images.Alpha,
                       request->TextureFlag, p.NoTransparency, loadContext, pixelsGiven);
        if (result == 0) {
            const bool baseImages = !request->FileName && !request->Data;
            // Must come before the release below: for base images and bitmaps the pixels are
            // copied here, already mirrored, and the release would dispose of them or flip them
            // back. A file keeps just its path and a memory image a copy of its bytes, both read
            // afresh at a restore. The result is not checked, so a graph without a source still
            // counts as loaded.
            SetGraphRestoreSource(1, request->Handle, request->FileName, nullptr, nullptr, nullptr,
                                  request->FileName ? nullptr : request->Data, request->DataSize,
                                  request->FileName ? nullptr : request->AlphaData,
                                  request->AlphaSize, baseImages ? images.Color : nullptr,
                                  baseImages ? images.Alpha : nullptr, request->Mirror,
                                  p.ImageParams.ConvertToPremultipliedAlpha, p.NoTransparency, -1,
                                  loadContext);
            NoteRestoreAlphaFile(request->Handle, p.Create.NoAlphaFile, loadContext);
        }
        ReleaseGraphSourceImage(request, &images);
        return result;
    }
    // An existing graph is not turned into a movie; a refill that cannot be read as an image ends
    // here.
    if (request->Reuse) return -1;
    if (!request->FileName && !request->Data) return -1;
    if (request->FileName) {
        // Opened just to learn whether the file exists, so that a missing file is logged with its
        // full path instead of being tried as a movie.
        StreamValue stream = StreamOpen(request->FileName, 0, 1, 0);
        if (!stream) {
            LogWithFullPath(u"画像ファイル %s がありません", request->FileName);
            return -1;
        }
        StreamClose(stream);
    }
    // A source that is no readable image may still be a movie.
    if (SetUpMovieGraph(request, request->Handle, request->FileName,
                        request->FileName ? nullptr : request->Data, request->DataSize,
                        request->TextureFlag, request->MovieOption, loadContext) != 0)
        return -1;
    ClearNewMovieGraph(request->Handle, loadContext);
    return 0;
}

namespace {

// Gives the unpacked request storage of its own for the name and the image records, because the
// pointers in the copied request still refer to the caller's variables.
struct PackedImages {
    char16_t name[kFullPathBytes / 2];
    BASEIMAGE color, alpha;
};

// Writes the request as a flat sequence and returns its length in bytes; PackJob runs it first
// with a null block to measure, then to write. Order and conditions must match UnpackRequest step
// for step. Image records are copied but not their pixels, and Data, AlphaData and the bitmap
// fields travel as bare pointers, so that memory must stay in place until the load has ended.
int PackRequest(std::uint8_t* block, const GraphLoadRequest* r, const char16_t* fullName,
                const HandleValue* handles, int handleCount) {
    int offset = 0;
    PackJobBlock(block, &offset, r, sizeof(*r));
    // The count precedes the handles, and the handles are left out when it is 0. Each optional
    // part below likewise has a 0 or 1 in front, so the reader knows whether it follows.
    PackJobInt(block, &offset, handleCount);
    if (handleCount > 0) PackJobBlock(block, &offset, handles, handleCount * 4);
    PackJobInt(block, &offset, fullName ? 1 : 0);
    if (fullName) PackJobString(block, &offset, fullName);
    PackJobInt(block, &offset, r->ColorImage ? 1 : 0);
    if (r->ColorImage) PackJobBlock(block, &offset, r->ColorImage, sizeof(BASEIMAGE));
    PackJobInt(block, &offset, r->AlphaImage ? 1 : 0);
    if (r->AlphaImage) PackJobBlock(block, &offset, r->AlphaImage, sizeof(BASEIMAGE));
    return offset;
}

void UnpackRequest(const std::uint8_t* block, GraphLoadRequest* r, PackedImages* images,
                   std::vector<HandleValue>* handles) {
    int offset = 0;
    // Copies the request out first, then redirects Handles, FileName and the image pointers to
    // storage that lives as long as the job runs. By then the request on the caller's stack may be
    // gone.
    std::memcpy(r, UnpackJobBlock(block, &offset), sizeof(*r));
    int count = UnpackJobInt(block, &offset);
    if (count > 0) {
        handles->resize(static_cast<std::size_t>(count));
        std::memcpy(handles->data(), UnpackJobBlock(block, &offset),
                    static_cast<std::size_t>(count) * 4);
        r->Handles = handles->data();
    }
    if (UnpackJobInt(block, &offset)) {
        CopyPackedName(UnpackJobString(block, &offset), images->name,
                       sizeof(images->name) / sizeof(char16_t));
        r->FileName = images->name;
    }
    if (UnpackJobInt(block, &offset)) {
        std::memcpy(&images->color, UnpackJobBlock(block, &offset), sizeof(BASEIMAGE));
        r->ColorImage = &images->color;
    }
    if (UnpackJobInt(block, &offset)) {
        std::memcpy(&images->alpha, UnpackJobBlock(block, &offset), sizeof(BASEIMAGE));
        r->AlphaImage = &images->alpha;
    }
}

// Ends the pending load of one handle from a job. Result and delete request are stored before
// FinishHandleASyncLoad, so that whoever sees the load finished finds them already in place. The
// handle is not deleted here directly but marked for it.
void EndHandleJob(HandleValue handle, int result, bool deleteIt) {
    if (HandleHeader* h = LookupHandleRecord(handle)) {
        h->asyncResult = result < 0 ? -1 : 0;
        if (deleteIt) h->deleteRequested = 1;
    }
    FinishHandleASyncLoad(handle);
}

void RunGraphLoadJob(ASyncLoadJob* job) {
    GraphLoadRequest request;
    // One buffer for each load thread, so that two jobs unpacked at the same time do not overwrite
    // each other's name and images.
    static thread_local PackedImages images;
    std::vector<HandleValue> handles;
    UnpackRequest(job->parameters, &request, &images, &handles);
    int result = LoadGraphNow(&request, job);
    // Only a graph made for this load is removed when it fails. A graph that was to be refilled
    // belongs to the caller and stays.
    EndHandleJob(request.Handle, result, result < 0 && !request.Reuse);
}

// Allocates a job for the request; null when none can be had.
ASyncLoadJob* PackJob(const GraphLoadRequest* r, const HandleValue* handles, int count,
                      ASyncLoadRunFunction run) {
    static thread_local char16_t full[kFullPathBytes / 2];
    const char16_t* name = nullptr;
    if (r->FileName) {
        // The name is made absolute on the calling thread, so a change of the current directory
        // before the job runs does not lead it to another file.
        MakeFullPath(r->FileName, full, sizeof(full), nullptr);
        name = full;
    }
    // First pass, which only measures. The second pass must get the same arguments, or it would
    // write past the block allocated from this count.
    int bytes = PackRequest(nullptr, r, name, handles, count);
    ASyncLoadJob* job = AllocateASyncLoadJob(bytes);
    if (job == nullptr) return nullptr;
    PackRequest(job->parameters, r, name, handles, count);
    job->run = run;
    return job;
}

bool IsLoading(HandleValue handle) {
    // Read under the type's lock, which a load thread holds when it ends a load.
    return GetHandleLoadState(handle, nullptr) == 1;
}

// Negative values are the error results of other calls and are ruled out before the type bits are
// read.
bool IsGraphValue(HandleValue v) {
    return v >= 0 && ((v & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_GRAPH;
}

}  // namespace

// Entry to every single load that starts from a request. It checks or makes the handle, then
// queues a job or loads at once. A new graph returns its handle and a refill returns 0; -1 means
// failure, and a handle made here is then deleted. With a queued job the return says just that the
// load was started, and its result arrives later through EndHandleJob.
int StartGraphLoad(GraphLoadRequest* request, int async, void* loadContext) {
    if (loadContext == nullptr) WaitWhileWindowInactive();
    // A request without any source can give nothing; no handle is made for it.
    if (!SourceGiven(request)) return -1;
    bool fresh = false;
    if (request->Reuse) {
        if (!IsGraphValue(request->Handle) || LookupHandleRecord(request->Handle) == nullptr)
            return -1;
        // A graph whose load is still running may not be refilled from the main thread, as two
        // loads would write the same image. Inside a job the check is skipped and the pending
        // count is raised instead.
        if (loadContext == nullptr && IsLoading(request->Handle)) return -1;
        if (loadContext != nullptr) BeginHandleASyncLoad(request->Handle, -1);
    } else {
        request->Handle = AllocateHandle(DX_HANDLETYPE_GRAPH, loadContext != nullptr, -1);
        if (request->Handle < 0) return -1;
        // Marks the handle as ours to delete. On the failure paths below a reused handle is left
        // alone.
        fresh = true;
    }
    const HandleValue handle = request->Handle;
    // A call that already runs inside a job does the work itself rather than queueing another.
    if (async && loadContext == nullptr) {
        ASyncLoadJob* job = PackJob(request, nullptr, 0, RunGraphLoadJob);
        if (job == nullptr) {
            if (fresh) DeleteHandle(handle);
            return -1;
        }
        // The pending count goes up before the job is queued, since a load thread may run and end
        // the job before QueueGraphJob returns.
        BeginHandleASyncLoad(handle, -1);
        if (QueueGraphJob(job, &handle, 1) != 0) {
            // The job is already freed when queueing fails, so what remains is to end the pending
            // load begun above, and then to delete a new handle.
            FinishHandleASyncLoad(handle);
            if (fresh) DeleteHandle(handle);
            return -1;
        }
        return request->Reuse ? 0 : handle;
    }
    int result = LoadGraphNow(request, loadContext);
    // Ends the pending state the handle was given above for a call inside a job. It comes before
    // the deletion on failure, in the same order as on the queueing path.
    if (loadContext != nullptr) FinishHandleASyncLoad(handle);
    if (result < 0) {
        if (fresh) DeleteHandle(handle);
        return -1;
    }
    return request->Reuse ? 0 : handle;
}

// ---- Entry points ----

HandleValue LoadGraphFromImageFile(const char* fileName, int nonTexture) {
    // The flag is turned round on the way: nonTexture 1 asks for textureFlag 0.
    return LoadGraphFromImageFileEx(fileName, nonTexture ? 0 : 1, 0, 0);
}

HandleValue LoadGraphFromImageFileEx(const char* fileName, int textureFlag, int mirror,
                                     int movieOption) {
    // The converted name lives in this local object, which outlasts the call below; a queued job
    // has made its own copy by then. A name that cannot be converted gives -1.
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed()) return -1;
    return LoadGraphFromImageFileWide(name.Get(), textureFlag, mirror, movieOption);
}

HandleValue LoadGraphFromImageFileWide(const char16_t* fileName, int textureFlag, int mirror,
                                       int movieOption) {
    GraphLoadRequest request;
    InitRequest(&request, nullptr);
    request.FileName = fileName;
    request.TextureFlag = textureFlag;
    request.Mirror = mirror;
    request.MovieOption = movieOption;
    return StartGraphLoad(&request, IsASyncLoadEnabled(), nullptr);
}

HandleValue LoadBlendGraph(const char* fileName) {
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed()) return -1;
    return LoadBlendGraphWide(name.Get());
}

HandleValue LoadBlendGraphWide(const char16_t* fileName) {
    // The global setting is changed just for the call. The request copies its creation settings
    // when it is made inside it, and a queued job carries that copy, so the old value can return
    // before the job has run.
    int previous = GraphCreationSettings.BlendImage;
    GraphCreationSettings.BlendImage = 1;
    HandleValue result = LoadGraphFromImageFileWide(fileName, 1, 0, 0);
    GraphCreationSettings.BlendImage = previous;
    return result;
}

int ReloadGraphFromImageFile(const char* fileName, HandleValue graph, int mirror) {
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed()) return -1;
    return ReloadGraphFromImageFileWide(name.Get(), graph, mirror);
}

int ReloadGraphFromImageFileWide(const char16_t* fileName, HandleValue graph, int mirror) {
    GraphLoadRequest request;
    InitRequest(&request, nullptr);
    request.Reuse = 1;
    request.Handle = graph;
    request.FileName = fileName;
    request.TextureFlag = 1;
    request.Mirror = mirror;
    // A refill answers 0 or -1, never a handle. With loading on a thread, 0 means that it was
    // started.
    return StartGraphLoad(&request, IsASyncLoadEnabled(), nullptr) < 0 ? -1 : 0;
}

HandleValue CreateGraphFromImageInMemoryWithParams(const LoadGraphParams* params, int reuse,
                                                   HandleValue graph, const void* data, int size,
                                                   const void* alphaData, int alphaSize,
                                                   int textureFlag, int mirror, int async) {
    GraphLoadRequest request;
    InitRequest(&request, params);
    request.Reuse = reuse;
    // The graph argument counts only for a refill; a new load begins without a handle and receives
    // one in StartGraphLoad.
    request.Handle = reuse ? graph : -1;
    request.Data = data;
    request.DataSize = size;
    request.AlphaData = alphaData;
    request.AlphaSize = alphaSize;
    request.TextureFlag = textureFlag;
    request.Mirror = mirror;
    // The bytes in data and alphaData are not copied for a queued load, so with async set the
    // caller has to keep them until the load has ended.
    return StartGraphLoad(&request, async, nullptr);
}

HandleValue CreateGraphFromImageInMemory(const void* data, int size, const void* alphaData,
                                         int alphaSize, int textureFlag, int mirror) {
    return CreateGraphFromImageInMemoryWithParams(nullptr, 0, -1, data, size, alphaData, alphaSize,
                                                  textureFlag, mirror, IsASyncLoadEnabled());
}

int RecreateGraphFromImageInMemory(const void* data, int size, HandleValue graph,
                                   const void* alphaData, int alphaSize, int textureFlag,
                                   int mirror) {
    return CreateGraphFromImageInMemoryWithParams(nullptr, 1, graph, data, size, alphaData,
                                                  alphaSize, textureFlag, mirror,
                                                  IsASyncLoadEnabled()) < 0
               ? -1
               : 0;
}

HandleValue LoadGraphFromBaseImageWithParams(const LoadGraphParams* params, int reuse,
                                             HandleValue graph, BASEIMAGE* color, BASEIMAGE* alpha,
                                             int textureFlag, int mirror, int async,
                                             void* loadContext) {
    GraphLoadRequest request;
    InitRequest(&request, params);
    request.Reuse = reuse;
    request.Handle = reuse ? graph : -1;
    request.ColorImage = color;
    request.AlphaImage = alpha;
    request.TextureFlag = textureFlag;
    request.Mirror = mirror;
    // With reuse the result is 0 on success, otherwise the new handle. The images stay the
    // caller's, and with mirror set they are flipped for the load and flipped back after it.
    return StartGraphLoad(&request, async, loadContext);
}

HandleValue CreateGraphFromBaseImagePair(BASEIMAGE* color, BASEIMAGE* alpha, int textureFlag,
                                         int mirror) {
    return LoadGraphFromBaseImageWithParams(nullptr, 0, -1, color, alpha, textureFlag, mirror,
                                            IsASyncLoadEnabled(), nullptr);
}

HandleValue CreateGraphFromBaseImage(BASEIMAGE* color) {
    return CreateGraphFromBaseImagePair(color, nullptr, 1, 0);
}

HandleValue CreateGraphFromBaseImageNow(BASEIMAGE* color, BASEIMAGE* alpha, int textureFlag,
                                        void* loadContext) {
    // Bypasses the request and the queue, so the graph is filled on return. No restore source is
    // recorded, so RestoreAllGraphs passes over the graph unless a caller sets one.
    GraphCreateParams params;
    InitGraphCreateParamsFromSettings(&params);
    HandleValue handle = AllocateHandle(DX_HANDLETYPE_GRAPH, loadContext != nullptr, -1);
    if (handle < 0) return -1;
    int result = SetUpGraphFromBaseImage(&params, 0, handle, color, alpha, textureFlag,
                                         GraphCreationSettings.NoTransparentColor, loadContext);
    if (loadContext != nullptr) FinishHandleASyncLoad(handle);
    if (result != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// ---- Internal graphs ----

namespace {

// Each holds the built-in graph once made. -1 means not made yet, or that the last attempt failed,
// and the next call then tries again.
HandleValue gWhiteGraph = -1;
HandleValue gSsaoNoiseGraph = -1;

HandleValue LoadInternalGraph(BASEIMAGE* image, const GraphCreateParams* create,
                              HandleValue* store) {
    GraphLoadRequest request;
    InitRequest(&request, nullptr);
    request.Params.Create = *create;
    // Fixes the transparent colour whatever the program has set. Neither built-in picture contains
    // it: both have equal red, green and blue in every pixel, while 0xFF00FF has no green.
    request.Params.Create.TransparentColor = 0xFF00FF;
    request.ColorImage = image;
    request.Handle = AllocateHandle(DX_HANDLETYPE_GRAPH, 0, -1);
    HandleValue handle = request.Handle;
    // Loads directly rather than through StartGraphLoad, so the graph is ready on return even when
    // loads are set to run on a thread. LoadGraphNow also copies the pixels into the restore
    // source, so the callers may dispose of their image straight afterwards.
    if (handle >= 0 && LoadGraphNow(&request, nullptr) != 0) {
        DeleteHandle(handle);
        handle = -1;
    }
    *store = handle;
    if (handle >= 0) {
        SetHandleLostFlag(handle, store);
        FlagGraphInternal(handle, 1);
    }
    return handle;
}

}  // namespace

HandleValue GetWhiteGraph() {
    // The graph is built on the first call and handed out again on later ones.
    if (gWhiteGraph > 0) return gWhiteGraph;
    BASEIMAGE image{};
    if (NewBaseImageArgb8(8, 8, &image) != 0) return -1;
    for (int y = 0; y < 8; ++y)
        std::memset(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch, 255, 32);
    GraphCreateParams create;
    // The load copies what it needs from this 8 by 8 image, whose rows are 8 pixels of 4 bytes,
    // the 32 set to 255 above.
    InitGraphCreateParams(&create, 16, 1, 0);
    HandleValue handle = LoadInternalGraph(&image, &create, &gWhiteGraph);
    DisposeBaseImage(&image);
    return handle;
}

HandleValue GetSsaoNoiseGraph() {
    if (gSsaoNoiseGraph > 0) return gSsaoNoiseGraph;
    static const float kValues[16] = {-0.5724406f, 0.1975985f,  0.5750929f,  -0.5183226f,
                                      -0.2671914f, 0.3733715f,  0.570049f,   0.1687963f,
                                      -0.4004638f, -0.7277528f, -0.8991244f, -0.2343576f,
                                      -0.2822068f, 0.2226072f,  0.4695217f,  0.7438251f};
    BASEIMAGE image{};
    if (NewBaseImageRgbaFloat32(4, 4, &image) != 0) return -1;
    for (int k = 0; k < 16; ++k) {
        // k runs through the pixels row by row. For k = 6 this is row 1, column 2, eight floats
        // into the row; the row step uses Pitch, which is in bytes, hence the cast before the
        // addition.
        float* p = reinterpret_cast<float*>(static_cast<std::uint8_t*>(image.Pixels) +
                                            (k / 4) * image.Pitch) +
                   (k % 4) * 4;
        // One value goes to red, green and blue alike, with alpha at 1.
        p[0] = p[1] = p[2] = kValues[k];
        p[3] = 1.0f;
    }
    GraphCreateParams create;
    InitGraphCreateParams(&create, 32, 0, 0);
    // The storage is asked for as four 32-bit float channels, so the negative values survive.
    create.Float = 1;
    create.ChannelCount = 4;
    create.BitsPerChannel = 32;
    HandleValue handle = LoadInternalGraph(&image, &create, &gSsaoNoiseGraph);
    DisposeBaseImage(&image);
    return handle;
}

// ---- Restore sources ----

int WideStringLength(const char16_t* text) {
    // Counts 16-bit units, not characters, so a surrogate pair counts as 2. Null gives 0.
    int n = 0;
    while (text && text[n]) ++n;
    return n;
}

void ReleaseGraphRestoreSource(GraphRestoreSource* source) {
    if (source == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(gSourceLock);
        // Whoever takes the count to 0 held the last reference, so the memory can be freed after
        // the lock is let go. Name, bytes and image copies stand in the same block as the record,
        // and one free releases them all.
        if (--source->RefCount > 0) return;
    }
    FreeTrackedMemory(source);
}

// Replaces what the graph will be refilled from. The old source is let go first, whatever follows,
// so keep = 0 simply forgets it and a failed allocation leaves the graph with none. A graph named
// by shareWith takes precedence: its source is shared by count and the other inputs are ignored.
// Otherwise a new source is made from the file name, else the bytes, else the images.
int SetGraphRestoreSource(int keep, HandleValue graph, const char16_t* fileName,
                          const COLORFORMAT* format, HBITMAP bitmap, HBITMAP alphaBitmap,
                          const void* data, int size, const void* alphaData, int alphaSize,
                          const BASEIMAGE* color, const BASEIMAGE* alpha, int mirror,
                          int premultiply, int noTransparency, HandleValue shareWith,
                          void* loadContext) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr) return -1;
    GraphHandleRecord* share =
        shareWith >= 0 ? LookUpGraphRecord(shareWith, loadContext != nullptr) : nullptr;
    GraphRestoreSource* old = r->Restore;
    r->Restore = nullptr;
    ReleaseGraphRestoreSource(old);
    BASEIMAGE bc{}, ba{};
    // Bitmaps are described as base images and, from here on, stored like them. Nothing refers to
    // the bitmaps once the pixels are copied.
    if (bitmap) {
        if (ImageOverBitmap(bitmap, format, &bc)) color = &bc;
        if (ImageOverBitmap(alphaBitmap, format, &ba)) alpha = &ba;
    }
    if (!keep) return 0;
    if ((fileName || data || color) && share == nullptr) {
        // The payload starts at a multiple of 16 after the record, so the image records and pixels
        // placed there are aligned.
        const std::size_t header = Align16(sizeof(GraphRestoreSource));
        GraphRestoreSource* s = nullptr;
        if (fileName) {
            char16_t full[kFullPathBytes / 2];
            // The absolute path is stored, because the current directory may be another one by the
            // time of the restore.
            MakeFullPath(fileName, full, sizeof(full), nullptr);
            std::size_t chars = static_cast<std::size_t>(WideStringLength(full)) + 1;
            s = static_cast<GraphRestoreSource*>(AllocateTrackedMemoryZeroed(
                header + chars * sizeof(char16_t), kSourceFile, __LINE__));
            if (s == nullptr) {
                WriteLogTextUtf16(
                    u"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            s->FileName = reinterpret_cast<char16_t*>(reinterpret_cast<std::uint8_t*>(s) + header);
            std::memcpy(s->FileName, full, chars * sizeof(char16_t));
        } else if (data) {
            // Negative sizes count as 0. Colour bytes come first and alpha bytes directly after
            // them, so 100 and 40 bytes put AlphaData 100 bytes in.
            std::size_t a = alphaData ? static_cast<std::size_t>(std::max(alphaSize, 0)) : 0;
            std::size_t d = static_cast<std::size_t>(std::max(size, 0));
            // The bytes are copied over at once: only the record is cleared.
            s = static_cast<GraphRestoreSource*>(
                AllocateTrackedMemory(header + d + a, kSourceFile, __LINE__));
            if (s == nullptr) {
                WriteLogTextUtf16(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            std::memset(s, 0, header);
            auto* bytes = reinterpret_cast<std::uint8_t*>(s) + header;
            std::memcpy(bytes, data, d);
            s->Data = bytes;
            s->DataSize = static_cast<int>(d);
            if (alphaData) {
                std::memcpy(bytes + d, alphaData, a);
                s->AlphaData = bytes + d;
                s->AlphaSize = static_cast<int>(a);
            }
        } else {
            const std::int64_t colorBytes = ImageStorageBytes(color);
            const std::int64_t alphaBytes = alpha ? ImageStorageBytes(alpha) : 0;
            if (colorBytes < 0 || alphaBytes < 0 ||
                colorBytes + alphaBytes > 2 * kMaxBaseImageBytes) {
                WriteLogTextUtf16(
                    u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            const std::size_t record = Align16(sizeof(BASEIMAGE));
            // Layout: source record, colour record, colour pixels padded to 16, then the alpha
            // record and its pixels. Colour pixels of 100 bytes take 112, which keeps the alpha
            // record aligned.
            std::size_t total = header + record + Align16(static_cast<std::size_t>(colorBytes));
            if (alpha) total += record + static_cast<std::size_t>(alphaBytes);
            s = static_cast<GraphRestoreSource*>(
                AllocateTrackedMemoryZeroed(total, kSourceFile, __LINE__));
            if (s == nullptr) {
                WriteLogTextUtf16(
                    u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            auto* at = reinterpret_cast<std::uint8_t*>(s) + header;
            // Each call writes one record and its pixels at the running position, then moves on,
            // so the order of the two calls below has to match the layout summed up in total.
            // Pixels is pointed at the copy, since the caller may free the original.
            auto copyImage = [&](const BASEIMAGE* image, std::int64_t bytes) {
                auto* copy = reinterpret_cast<BASEIMAGE*>(at);
                *copy = *image;
                at += record;
                if (image->Pixels) std::memcpy(at, image->Pixels, static_cast<std::size_t>(bytes));
                copy->Pixels = at;
                at += Align16(static_cast<std::size_t>(bytes));
                return copy;
            };
            s->Color = copyImage(color, colorBytes);
            if (alpha) s->Alpha = copyImage(alpha, alphaBytes);
        }
        s->Mirror = mirror;
        s->Premultiply = premultiply;
        s->NoTransparency = noTransparency;
        s->RefCount = 1;
        r = LookUpGraphRecord(graph, 1);
        r->Restore = s;
        return 0;
    }
    // Reached when the source is to be shared, or when there was nothing to store. A graph to
    // share with that has no source leaves this one without any too.
    if (share != nullptr && share->Restore != nullptr) {
        std::lock_guard<std::mutex> lock(gSourceLock);
        ++share->Restore->RefCount;
        r->Restore = share->Restore;
    }
    return 0;
}

// A shorthand for the calls without pixels: with shareWith it takes that graph's source, and with
// a file name alone it records the file.
int LinkGraphRestoreSource(HandleValue graph, const char16_t* fileName, int mirror, int premultiply,
                           int noTransparency, HandleValue shareWith, void* loadContext) {
    return SetGraphRestoreSource(1, graph, fileName, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                 0, nullptr, nullptr, mirror, premultiply, noTransparency,
                                 shareWith, loadContext);
}

int RestoreAllGraphs() {
    WriteLogTextUtf16(u"グラフィックを復帰します\n");
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_GRAPH];
    if (type.registered && type.count > 0) {
        for (int i = type.lowestUsed; i <= type.highestUsed; ++i) {
            auto* r = reinterpret_cast<GraphHandleRecord*>(type.slots[i]);
            // Clears the mark on every image before the main pass, so that an image shared by
            // several graphs can be told apart as already refilled in this run.
            if (r && r->Image) r->Image->Restored = 0;
        }
    }
    BASEIMAGE heldColor{}, heldAlpha{};
    bool haveColor = false, haveAlpha = false;
    // What the held images were read from.
    int heldKind = 0;  // 1 file, 2 memory
    // The images last read are held from one graph to the next, so that the cells of a divided
    // graph, and separate graphs of the same file, do not read and decode it once for each.
    const GraphRestoreSource* held = nullptr;
    auto dropHeld = [&] {
        if (haveColor) DisposeBaseImage(&heldColor);
        if (haveAlpha) DisposeBaseImage(&heldAlpha);
        haveColor = haveAlpha = false;
    };
    for (int i = type.registered ? type.lowestUsed : 1; type.registered && i <= type.highestUsed;
         ++i) {
        auto* r = reinterpret_cast<GraphHandleRecord*>(type.slots[i]);
        // Passes over empty slots, graphs with nothing to refill from, and graphs whose shared
        // image was filled whole through an earlier graph.
        if (r == nullptr || r->Restore == nullptr || r->Image == nullptr || r->Image->Restored)
            continue;
        const HandleValue handle = r->Header.handle;
        GraphImage* image = r->Image;
        const GraphRestoreSource* s = r->Restore;
        // For device images in this range of format indices the entire shared image is refilled
        // through the first graph found on it. Other images are filled graph by graph, each with
        // its own part.
        const bool whole =
            image->Format.DeviceImage && image->FormatIndex >= 12 && image->FormatIndex <= 18;
        BASEIMAGE* color = nullptr;
        BASEIMAGE* alpha = nullptr;
        if (s->FileName || s->Data) {
            const int kind = s->FileName ? 1 : 2;
            // Files are compared by name, so separately loaded graphs can share a read. Memory
            // sources are compared by address; each source has its own copy of the bytes, so there
            // a match means that the graphs share one source.
            bool same = haveColor && held != nullptr && heldKind == kind &&
                        held->Mirror == s->Mirror && held->Premultiply == s->Premultiply &&
                        held->NoAlphaFile == s->NoAlphaFile &&
                        (kind == 1 ? CompareWideString(held->FileName, s->FileName) == 0
                                   : held->Data == s->Data && held->AlphaData == s->AlphaData);
            if (!same) {
                dropHeld();
                ImageLoadParams params;
                InitImageLoadParams(&params, 0);
                params.ConvertToPremultipliedAlpha = s->Premultiply;
                int read;
                if (kind == 1) {
                    read = LoadBaseImageWithAlphaFile(
                        &params, s->FileName, nullptr, 0, 0, nullptr, 0, 0, &heldColor,
                        s->NoAlphaFile ? nullptr : &heldAlpha, s->Mirror, s->NoTransparency);
                } else {
                    read = LoadBaseImageWithAlphaFile(
                        &params, nullptr, s->Data, static_cast<std::size_t>(s->DataSize), 1,
                        s->AlphaData, static_cast<std::size_t>(s->AlphaSize), 1, &heldColor,
                        s->AlphaData ? &heldAlpha : nullptr, s->Mirror, s->NoTransparency);
                }
                held = s;
                heldKind = kind;
                // haveColor stays false after a failed read, so the records cleared here are not
                // disposed of later, and the next graph of the same source tries the read again.
                if (read < 0) {
                    std::memset(&heldColor, 0, sizeof(heldColor));
                    std::memset(&heldAlpha, 0, sizeof(heldAlpha));
                    if (kind == 1) {
                        WriteLogFormatUtf16(u"Image File Load Error : %s", s->FileName);
                    } else {
                        WriteLogTextUtf16(u"メモリからの画像データのローができませんでした");
                    }
                    continue;
                }
                haveColor = true;
                haveAlpha = read == 0;
                if (!haveAlpha) std::memset(&heldAlpha, 0, sizeof(heldAlpha));
            }
            color = &heldColor;
            alpha = haveAlpha ? &heldAlpha : nullptr;
        } else if (s->Color) {
            // Stored images are used as they are, without mirroring: they were copied after the
            // load had flipped them.
            color = s->Color;
            alpha = s->Alpha;
        } else {
            continue;
        }
        if (whole) {
            // The shared image is written from its corner and without keying. Setting Restored
            // makes the other graphs on it skip the work.
            RECT rect{0, 0, image->Width, image->Height};
            TransferBaseImageRectToGraph(&rect, 0, 0, handle, color, alpha, 0, 0, 1, nullptr);
            image->Restored = 1;
        } else {
            // Keyed as at its load, whatever the setting is now: the built-in font keys its
            // glyphs in a program that loads its own graphs unkeyed.
            FillGraphFromImageAt(color, alpha, r->SourceX, r->SourceY, handle,
                                 s->NoTransparency ? 0 : 1, nullptr);
        }
    }
    // The last images read are still held when the loop ends.
    dropHeld();
    WriteLogTextUtf16(u"グラフィックの復帰が完了しました\n");
    return 0;
}

// ---- Divided graphs ----

int RefillDivGraphsFromImage(BASEIMAGE* color, BASEIMAGE* alpha, int count, int columns, int rows,
                             int floatPosition, int cellWidth, float cellWidthF, int cellHeight,
                             float cellHeightF, int stepX, float stepXF, int stepY, float stepYF,
                             HandleValue* handles, int mirror, int useTransparency,
                             void* loadContext) {
    (void)floatPosition;
    (void)cellWidth;
    (void)cellWidthF;
    (void)cellHeight;
    (void)cellHeightF;
    // Refills existing cells from one picture. All handles are looked up before anything is
    // written, so one bad handle fails the call with the pixels unchanged.
    if (count <= 0 || columns <= 0 || count > columns * rows || !G().Initialised) return -1;
    const int wait = loadContext != nullptr;
    for (int i = 0; i < count; ++i)
        if (LookUpGraphRecord(handles[i], wait) == nullptr) return -1;
    bool shared = true;
    // The cells normally come from one image. If they still do, a single transfer can fill them
    // together; if even one has another image, each cell is filled by itself.
    GraphImage* first = LookUpGraphRecord(handles[0], 1)->Image;
    for (int i = 0; i < count; ++i) {
        GraphHandleRecord* r = LookUpGraphRecord(handles[i], 1);
        int j = i % columns, m = i / columns;
        // The picture has been flipped as a whole by now, so cell 0 is found at the right-hand
        // end: with 4 columns, column 0 is read from column 3.
        if (mirror) j = columns - 1 - j;
        // The origins are written before the transfer because the loop below cuts its rectangles
        // from them, and a later restore uses them as well.
        r->SourceX = j * stepX;
        r->SourceY = m * stepY;
        r->SourceXF = static_cast<float>(j) * stepXF;
        r->SourceYF = static_cast<float>(m) * stepYF;
        if (r->Image != first) shared = false;
    }
    if (shared) {
        RECT rect{0, 0, first->Width, first->Height};
        return TransferBaseImageRectToGraph(&rect, 0, 0, handles[0], color, alpha,
                                            first->Format.BlendImage, useTransparency, 1,
                                            loadContext) < 0
                   ? -1
                   : 0;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        GraphHandleRecord* r = LookUpGraphRecord(handles[i], 1);
        RECT rect{r->SourceX, r->SourceY, r->SourceX + r->Width, r->SourceY + r->Height};
        // A cell that fails does not stop the rest; the others are still filled and the call
        // reports -1 at the end.
        if (TransferBaseImageRectToGraph(&rect, 0, 0, handles[i], color, alpha,
                                         r->Image->Format.BlendImage, useTransparency, 0,
                                         loadContext) < 0) {
            result = -1;
        }
    }
    return result;
}

// Cuts one picture into cells. With reuse it refills the given handles and base is not touched.
// Otherwise base receives the whole picture and each handle becomes a view onto a rectangle of it.
// On a failure part of the way the cells derived so far stay; the callers that made the handles
// delete them.
int CreateDivGraphFromGraphImage(const GraphCreateParams* params, int reuse, HandleValue base,
                                 BASEIMAGE* color, BASEIMAGE* alpha, int count, int columns,
                                 int rows, int floatPosition, int cellWidth, float cellWidthF,
                                 int cellHeight, float cellHeightF, int stepX, float stepXF,
                                 int stepY, float stepYF, HandleValue* handles, int textureFlag,
                                 int mirror, int noTransparency, void* loadContext) {
    if (count <= 0 || columns <= 0 || rows <= 0 || count > columns * rows) return -1;
    // A step of 0 means that cells stand edge to edge. A step larger than the cell leaves a gap
    // between them: cells of 30 with a step of 32 start at 0, 32 and 64.
    if (stepX == 0) stepX = cellWidth;
    if (stepXF == 0.0f) stepXF = cellWidthF;
    if (stepY == 0) stepY = cellHeight;
    if (stepYF == 0.0f) stepYF = cellHeightF;
    if (reuse) {
        RecomputeColorFormatUnusedMask(&color->Format);
        if (alpha) RecomputeColorFormatUnusedMask(&alpha->Format);
        if (LookUpGraphRecord(handles[0], loadContext != nullptr) == nullptr) return -1;
        // Computed in 64 bits, so a large grid cannot wrap round and pass the test.
        if (color->Width < static_cast<std::int64_t>(stepX) * columns ||
            color->Height < static_cast<std::int64_t>(stepY) * rows)
            return -1;
        if (alpha && (alpha->Width != color->Width || alpha->Height != color->Height)) return -1;
        return RefillDivGraphsFromImage(color, alpha, count, columns, rows, floatPosition,
                                        cellWidth, cellWidthF, cellHeight, cellHeightF, stepX,
                                        stepXF, stepY, stepYF, handles, mirror, !noTransparency,
                                        loadContext);
    }
    if (SetUpGraphFromBaseImage(params, 0, base, color, alpha, textureFlag, noTransparency,
                                loadContext) != 0) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const int m = i / columns, j = i % columns;
        // As in RefillDivGraphsFromImage, the columns are counted from the right in a mirrored
        // picture, so handle i shows the same cell as without mirroring, itself flipped.
        const int column = mirror ? columns - 1 - j : j;
        const int x = column * stepX, y = m * stepY;
        const float xf = static_cast<float>(column) * stepXF, yf = static_cast<float>(m) * stepYF;
        // The full step has to fit, not just the cell. In a picture 100 wide with a step of 32,
        // column 2 ends at 96 and passes, while column 3 would end at 128 and fails the load.
        if (std::int64_t{x} + stepX > color->Width || std::int64_t{m + 1} * stepY > color->Height) {
            WriteLogTextUtf16(
                u"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定"
                u"になってしまっています。 in CreateDivGraphFromGraphImage\n");
            return -1;
        }
        if (DeriveGraphFromGraph(handles[i], floatPosition, x, xf, y, yf, cellWidth, cellWidthF,
                                 cellHeight, cellHeightF, base, loadContext) != 0) {
            WriteLogTextUtf16(
                u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
            return -1;
        }
    }
    return 0;
}

// The divided counterpart of LoadGraphNow, but without the attempt at a movie. Base and cell
// handles must exist already, and deleting them after a failure is left to the caller.
int LoadDivGraphNow(GraphLoadRequest* request, void* loadContext) {
    GraphSourceImages images;
    const LoadGraphParams& p = request->Params;
    if (ReadGraphSourceImage(request, &images) < 0) {
        if (request->FileName)
            LogWithFullPath(u"画像ファイル %s のロードに失敗しました", request->FileName);
        return -1;
    }
    int result = CreateDivGraphFromGraphImage(
        &p.Create, request->Reuse, request->BaseHandle, images.Color, images.Alpha, request->Count,
        request->Columns, request->Rows, request->FloatPosition, request->CellWidth,
        request->CellWidthF, request->CellHeight, request->CellHeightF, request->StepX,
        request->StepXF, request->StepY, request->StepYF, request->Handles, request->TextureFlag,
        request->Mirror, p.NoTransparency, loadContext);
    if (result < 0) {
        LogWithFullPath(u"画像ファイル %s の分割読み込みに失敗しました", request->FileName);
    } else {
        const bool baseImages = !request->FileName && !request->Data;
        // Handle 0 gets the real source, before the images are released below.
        SetGraphRestoreSource(1, request->Handles[0], request->FileName, nullptr, nullptr, nullptr,
                              request->FileName ? nullptr : request->Data, request->DataSize,
                              request->FileName ? nullptr : request->AlphaData, request->AlphaSize,
                              baseImages ? images.Color : nullptr,
                              baseImages ? images.Alpha : nullptr, request->Mirror,
                              p.ImageParams.ConvertToPremultipliedAlpha, p.NoTransparency, -1,
                              loadContext);
        NoteRestoreAlphaFile(request->Handles[0], p.Create.NoAlphaFile, loadContext);
        for (int i = 1; i < request->Count; ++i) {
            // The other cells share handle 0's source by count, so a grid of 100 cells keeps one
            // copy of the bytes. Which part of the picture a cell shows comes from its own SourceX
            // and SourceY.
            LinkGraphRestoreSource(request->Handles[i], nullptr, request->Mirror,
                                   p.ImageParams.ConvertToPremultipliedAlpha, p.NoTransparency,
                                   request->Handles[0], loadContext);
        }
    }
    ReleaseGraphSourceImage(request, &images);
    return result;
}

namespace {

void RunDivGraphLoadJob(ASyncLoadJob* job) {
    GraphLoadRequest request;
    static thread_local PackedImages images;
    std::vector<HandleValue> handles;
    UnpackRequest(job->parameters, &request, &images, &handles);
    int result = LoadDivGraphNow(&request, job);
    const bool failed = result < 0;
    for (int i = 0; i < request.Count; ++i)
        EndHandleJob(request.Handles[i], result, failed && !request.Reuse);
    // The base was needed just for the cutting, so it is marked for deletion after success as well
    // as after failure; the cells hold the image themselves. A refill has no base.
    if (request.BaseHandle >= 0) EndHandleJob(request.BaseHandle, result, !request.Reuse);
}

}  // namespace

// Checks the grid, makes or checks the handles, then queues a job or loads at once. The result is
// 0 or -1, and the graphs come back through request->Handles. When a new load fails before or
// without a job, all its handles are deleted and the array is set to -1. After queueing, that
// clean-up is up to RunDivGraphLoadJob, which does not write to the caller's array.
int StartDivGraphLoad(GraphLoadRequest* request, int async, void* loadContext) {
    if (loadContext == nullptr) WaitWhileWindowInactive();
    const int count = request->Count;
    if (count <= 0 || request->Columns <= 0 || request->Rows <= 0 ||
        static_cast<std::int64_t>(request->Columns) * request->Rows < count ||
        request->Handles == nullptr || !SourceGiven(request)) {
        return -1;
    }
    HandleValue* handles = request->Handles;
    request->BaseHandle = -1;
    if (request->Reuse) {
        // All handles are checked before any pending count is raised, so a refusal here leaves
        // nothing to undo.
        for (int i = 0; i < count; ++i) {
            if (!IsGraphValue(handles[i]) || LookupHandleRecord(handles[i]) == nullptr) return -1;
            if (loadContext == nullptr && IsLoading(handles[i])) return -1;
        }
        if (loadContext != nullptr)
            for (int i = 0; i < count; ++i) BeginHandleASyncLoad(handles[i], -1);
    } else {
        // Set to -1 up front, so that undo can tell the handles already made from those not
        // reached yet.
        for (int i = 0; i < count; ++i) handles[i] = -1;
        auto undo = [&] {
            for (int i = 0; i < count; ++i) {
                if (handles[i] >= 0) DeleteHandle(handles[i]);
                handles[i] = -1;
            }
            if (request->BaseHandle >= 0) DeleteHandle(request->BaseHandle);
            request->BaseHandle = -1;
            return -1;
        };
        for (int i = 0; i < count; ++i) {
            handles[i] = AllocateHandle(DX_HANDLETYPE_GRAPH, loadContext != nullptr, -1);
            if (handles[i] < 0) return undo();
        }
        request->BaseHandle = AllocateHandle(DX_HANDLETYPE_GRAPH, loadContext != nullptr, -1);
        if (request->BaseHandle < 0) return undo();
    }
    auto finishAll = [&] {
        for (int i = 0; i < count; ++i) FinishHandleASyncLoad(handles[i]);
        if (request->BaseHandle >= 0) FinishHandleASyncLoad(request->BaseHandle);
    };
    auto deleteAll = [&] {
        if (request->Reuse) return;
        for (int i = 0; i < count; ++i) {
            DeleteHandle(handles[i]);
            handles[i] = -1;
        }
        DeleteHandle(request->BaseHandle);
        request->BaseHandle = -1;
    };
    // The cell handles travel in one packed block of at most 64 KB; larger grids load at once.
    if (async && loadContext == nullptr && count <= kMaxAsyncDivCells) {
        ASyncLoadJob* job = PackJob(request, handles, count, RunDivGraphLoadJob);
        if (job == nullptr) {
            deleteAll();
            return -1;
        }
        // The base is pending too, so it is counted and queued with the cells; the job ends each
        // of these loads once through EndHandleJob.
        std::vector<HandleValue> all(handles, handles + count);
        if (request->BaseHandle >= 0) all.push_back(request->BaseHandle);
        // Raised before queueing, for the reason given by QueueGraphJob's contract: the job may
        // finish before that call returns.
        for (HandleValue h : all) BeginHandleASyncLoad(h, -1);
        if (QueueGraphJob(job, all.data(), static_cast<int>(all.size())) != 0) {
            // Pending loads are ended before the handles are deleted, as in StartGraphLoad.
            finishAll();
            deleteAll();
            return -1;
        }
        return 0;
    }
    int result = LoadDivGraphNow(request, loadContext);
    if (loadContext != nullptr) finishAll();
    if (result == 0) {
        if (!request->Reuse) {
            // Deleting the base handle does not take the pixels away, as the cells hold the image
            // by its reference count.
            DeleteHandle(request->BaseHandle);
            request->BaseHandle = -1;
        }
        return 0;
    }
    deleteAll();
    return -1;
}

int LoadDivGraphFromMemoryWithParams(const LoadGraphParams* params, int reuse, const void* data,
                                     int size, int count, int columns, int rows, int floatPosition,
                                     int cellWidth, float cellWidthF, int cellHeight,
                                     float cellHeightF, HandleValue* handles, int textureFlag,
                                     int mirror, const void* alphaData, int alphaSize, int async,
                                     void* loadContext) {
    // StepX and StepY stay 0 from InitRequest, so the cells stand edge to edge. For a queued load
    // the caller has to keep data and alphaData in place until it ends, as just their addresses
    // travel with the job.
    GraphLoadRequest request;
    InitRequest(&request, params);
    request.Reuse = reuse;
    request.Data = data;
    request.DataSize = size;
    request.AlphaData = alphaData;
    request.AlphaSize = alphaSize;
    request.Count = count;
    request.Columns = columns;
    request.Rows = rows;
    request.FloatPosition = floatPosition;
    request.CellWidth = cellWidth;
    request.CellWidthF = cellWidthF;
    request.CellHeight = cellHeight;
    request.CellHeightF = cellHeightF;
    request.Handles = handles;
    request.TextureFlag = textureFlag;
    request.Mirror = mirror;
    return StartDivGraphLoad(&request, async, loadContext);
}

int CreateDivGraphFromImageInMemory(const void* data, int size, int count, int columns, int rows,
                                    int cellWidth, int cellHeight, HandleValue* handles,
                                    int textureFlag, int mirror, const void* alphaData,
                                    int alphaSize) {
    return LoadDivGraphFromMemoryWithParams(
        nullptr, 0, data, size, count, columns, rows, 0, cellWidth, static_cast<float>(cellWidth),
        cellHeight, static_cast<float>(cellHeight), handles, textureFlag, mirror, alphaData,
        alphaSize, IsASyncLoadEnabled(), nullptr);
}

int LoadDivGraphFromImageFileWide(const char16_t* fileName, int count, int columns, int rows,
                                  int cellWidth, int cellHeight, HandleValue* handles,
                                  int textureFlag, int mirror) {
    GraphLoadRequest request;
    InitRequest(&request, nullptr);
    request.FileName = fileName;
    request.Count = count;
    request.Columns = columns;
    request.Rows = rows;
    request.CellWidth = cellWidth;
    // The float size must be filled in as well, since the float step of a cell defaults to it and
    // SourceXF is computed from that step.
    request.CellWidthF = static_cast<float>(cellWidth);
    request.CellHeight = cellHeight;
    request.CellHeightF = static_cast<float>(cellHeight);
    request.Handles = handles;
    request.TextureFlag = textureFlag;
    request.Mirror = mirror;
    return StartDivGraphLoad(&request, IsASyncLoadEnabled(), nullptr);
}

int LoadDivGraphFromImageFile(const char* fileName, int count, int columns, int rows, int cellWidth,
                              int cellHeight, HandleValue* handles, int textureFlag, int mirror) {
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed()) return -1;
    return LoadDivGraphFromImageFileWide(name.Get(), count, columns, rows, cellWidth, cellHeight,
                                         handles, textureFlag, mirror);
}

}  // namespace ZiDaz
