// Memory images, the software renderer's drawing state and its lookup tables.
#include "Main/DxMemImg.h"

#include <algorithm>
#include <cstring>

#include "Main/DxMemImgBlend.h"
#include "Main/DxMemory.h"

namespace ZiDaz {

// Each MEMIMG is a window, a size and a pixel pointer, onto a reference-counted MemImgShared
// record that holds the pixels, the palette and the run table. SetupMemImg builds the record,
// views add references to it, and the last release frees it. Copies are clipped first, then
// described to the pixel converter as two formats, and a copy from a BASEIMAGE also brings
// palette, transparency and run table into line. The selectors at the end turn the global drawing
// state and a source's layout into a variant number and a set of table pointers. InitMemImgModule
// has to fill the scale tables before those pointers lead to useful values.
MemImgDrawStateRecord MemImgDrawState;

namespace {

// Allocation tags of this module: the shared record, the palette block, the pixels and the run
// table each carry their own line so the memory dumps tell them apart.
constexpr const char* kAllocTag = "DxMemImg";
constexpr int kSharedLine = 298;
constexpr int kPaletteLine = 329;
constexpr int kPixelsLine = 415;
constexpr int kRunTableLine = 437;

// Frees what the record owns but not the record itself, which both callers free afterwards. Pixels
// supplied by the user stay with the user and are only forgotten here.
void FreeSharedContents(MemImgShared* shared) {
    if (shared->UserPixels == 0) FreeTrackedMemory(shared->Pixels);
    shared->Pixels = nullptr;
    FreeTrackedMemory(shared->RunTable);
    shared->RunTable = nullptr;
    FreeTrackedMemory(shared->PaletteTable);
    shared->PaletteTable = nullptr;
}

}  // namespace

int InitMemImgModule() {
    for (int p = 0; p < 256; ++p) {
        // Column j stands for the difference j - 256, so columns 1 to 511 cover -255 to 255, every
        // difference two bytes can have. Column 0 would be -256, which cannot occur, and is simply
        // zero.
        std::int32_t* row = MemImgDrawState.MemImgSignedScaleTable[p];
        row[0] = 0;
        for (int j = 1; j < 512; ++j) row[j] = p * (j - 256) / 255;  // truncates toward zero
    }
    for (int p = 0; p < 256; ++p) {
        // Row 255 returns v unchanged and row 0 is all zero. In between the quotient is rounded
        // down: p = 128 and v = 200 give 25600 / 255 = 100.
        for (int v = 0; v < 256; ++v) MemImgDrawState.MemImgScaleTable[p][v] = p * v / 255;
    }
    return 0;
}

// Builds a ramp from 0 to 255 whose place is set by borderPosition and whose width grows with
// borderRange. With range 255, q is 512 and an entry is v + 256 - 2 x position: position 0 gives
// 255 throughout, position 128 gives v itself. With range 1 and position 128 the ramp is nearly a
// step: 0 up to v = 127, 128 at v = 128, then 255. A range of -1 would divide by zero.
void BuildMemImgBlendImageTable(int borderPosition, int borderRange) {
    const int q = 65536 / (borderRange + 1) + 256;
    const int k = 256 - (borderPosition * q) / 256;
    for (int v = 0; v < 256; ++v) {
        const int t = (256 * v) / (borderRange + 1) + k;
        // For a range of 0 or more, t is never below k, so a positive k needs only the upper
        // limit.
        const int entry = k > 0 ? std::min(t, 255) : std::clamp(t, 0, 255);
        MemImgDrawState.BlendImageTable[v] = static_cast<std::uint8_t>(entry);
    }
}

// The value is stored unchecked. It matters when SetupMemImgDefault is given -1, and SetupMemImg
// then refuses it if it lies outside 0 to 3.
int SetDefaultMemImgColorType(int colorType) {
    MemImgDrawState.DefaultColorType = colorType;
    return 0;
}

int SetMemImgDrawArea(const RECT* area) {
    MemImgDrawState.DrawArea = *area;
    return 0;
}

// Both values are stored as given. SelectMemImgOp turns down modes it does not know, and
// SetupMemImgPixelContext limits the parameter to 0..255 before using it as a table row.
int SetMemImgBlendMode(int mode, int param) {
    MemImgDrawState.BlendMode = mode;
    MemImgDrawState.BlendParam = param;
    return 0;
}

// Holds three 8-bit factors, in bits 16-23, 8-15 and 0-7. The top byte plays no part, so any value
// whose low 24 bits are 0xFFFFFF counts as white.
int SetMemImgDrawBright(std::uint32_t bright) {
    MemImgDrawState.DrawBright = bright;
    return 0;
}

int ClipRectangle(RECT* rect, const RECT* bound) {
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    // std::clamp requires its low limit not to exceed its high one. The std::max keeps that true
    // for an inverted bound, which then acts as an empty one at its top or left.
    rect->top = std::clamp(rect->top, bound->top, std::max(bound->top, bound->bottom));
    rect->bottom = std::clamp(rect->bottom, bound->top, std::max(bound->top, bound->bottom));
    rect->left = std::clamp(rect->left, bound->left, std::max(bound->left, bound->right));
    rect->right = std::clamp(rect->right, bound->left, std::max(bound->left, bound->right));
    return 0;
}

// Hands out a pointer into the drawing state, built at the first request and shared by all images
// of that layout, so callers must neither free nor alter it. Colour types 0 and 1 take four slots
// each and types 2 and 3 take slots 8 and 9; type 1 with alpha and no palette is slot 4 + 1 = 5.
// Null for a type outside 0..3.
const COLORFORMAT* SelectMemImgColorFormat(int colorType, int useAlpha, int usePalette) {
    if (colorType < 0 || colorType > 3) return nullptr;
    int slot;
    if (colorType >= 2) {
        slot = 6 + colorType;
    } else {
        slot = colorType * 4 + (useAlpha != 0 && usePalette != 0 ? 0
                                : useAlpha != 0                  ? 1
                                : usePalette != 0                ? 2
                                                                 : 3);
    }
    auto& entry = MemImgDrawState.MemImgColorFormats[slot];
    if (entry.Built != 0) return &entry.Format;
    COLORFORMAT* f = &entry.Format;
    if (colorType >= 2) {
        // Single-channel formats: one value that every channel reads.
        const std::uint32_t mask = colorType == 2 ? 0xFFu : 0xFFFFu;
        const std::uint8_t width = colorType == 2 ? 8 : 16;
        std::memset(f, 0, sizeof(*f));
        f->BitsPerPixel = width;
        f->BytesPerPixel = static_cast<std::uint8_t>(width / 8);
        f->RedMask = f->GreenMask = f->BlueMask = f->AlphaMask = mask;
        f->RedWidth = f->GreenWidth = f->BlueWidth = f->AlphaWidth = width;
    } else {
        const bool palette = usePalette != 0;
        const bool alpha = useAlpha != 0;
        if (colorType == 0) {
            // With alpha, the 5-6-5 colour stays in the low 16 bits of a 32-bit pixel and alpha
            // takes the third byte. The run table and the keying in CopyBaseImageIntoMemImg rely
            // on that position. For a palette image the masks describe the palette entries, not
            // the 8-bit indices.
            InitColorFormatFromMasks(f,
                                     palette ? 8
                                     : alpha ? 32
                                             : 16,
                                     0xF800, 0x07E0, 0x001F, alpha ? 0xFF0000u : 0u, 0, 0, 0);
        } else {
            InitColorFormatFromMasks(f, palette ? 8 : 32, 0xFF0000, 0xFF00, 0xFF,
                                     alpha ? 0xFF000000u : 0u, 0, 0, 0);
        }
    }
    entry.Built = 1;
    return f;
}

// The palette test comes first because a palette image stores one-byte indices whatever its colour
// type, which then describes the palette entries. The default case is type 3, as SetupMemImg
// admits nothing above it.
int MemImgBytesPerPixel(const MemImgShared* shared) {
    if (shared->UsePalette != 0) return 1;
    switch (shared->ColorType) {
        case 0:
            return shared->UseAlpha != 0 ? 4 : 2;
        case 1:
            return 4;
        case 2:
            return 1;
        default:
            return 2;
    }
}

// Returns 0 with the image holding the first reference, or -1 with the image still not valid and
// nothing left allocated. The ValidCode field is read before anything is written, so the structure
// must be zeroed or released beforehand. A pitch of -1 asks for a computed one. Non-null
// userPixels are used in place, remain the caller's and must outlive the image.
int SetupMemImg(MEMIMG* image, int width, int height, int pitch, std::uint32_t transColor,
                int colorType, int usePalette, int useAlpha, int withDrawAids, void* userPixels) {
    // An image that is still set up is refused, since overwriting its Shared pointer would lose a
    // reference that could then never be released.
    if (image->ValidCode == MEMIMG_VALID_CODE) return -1;
    if (width < 0 || height < 0 || colorType < 0 || colorType > 3) return -1;

    // A failed set-up frees what it allocated, so a fresh record is taken every time.
    auto* shared = static_cast<MemImgShared*>(
        AllocateTrackedMemoryZeroed(sizeof(MemImgShared), kAllocTag, kSharedLine));
    if (shared == nullptr) return -1;
    image->Shared = nullptr;

    // Single-channel images have neither palette nor alpha, and a palette rules out alpha. This
    // has to be settled before the flags are stored, because the pixel size, the format and the
    // pitch are all derived from them.
    if (colorType >= 2) {
        usePalette = 0;
        useAlpha = 0;
    } else if (usePalette != 0) {
        useAlpha = 0;
    }
    shared->RefCount = 1;
    shared->Width = width;
    shared->Height = height;
    shared->UseTransColor = 1;
    shared->TransColor = transColor;
    shared->ColorType = static_cast<std::uint32_t>(colorType);
    shared->UsePalette = usePalette != 0 ? 1 : 0;
    shared->UseAlpha = useAlpha != 0 ? 1 : 0;
    shared->RunTableValid = 0;

    // Can run at any stage: the record came zeroed, so members not yet set are null. If the run
    // table fails after user pixels were attached, UserPixels is already 1 and the caller's buffer
    // is left alone.
    auto fail = [&]() {
        FreeSharedContents(shared);
        FreeTrackedMemory(shared);
        return -1;
    };
    if (shared->UsePalette != 0) {
        // Room for 256 entries of 4 bytes. Colour type 0 uses 2-byte entries and so fills only the
        // first half.
        shared->PaletteTable = AllocateTrackedMemoryZeroed(1024, kAllocTag, kPaletteLine);
        if (shared->PaletteTable == nullptr) return fail();
    }
    const int bytes = MemImgBytesPerPixel(shared);
    // The computed pitch is rounded up to a multiple of 16 bytes: 13 pixels of 2 bytes are 26
    // bytes, and (26 + 15) / 16 * 16 gives 32. A pitch passed in is used as it is.
    shared->Pitch = pitch != -1 ? pitch : (bytes * width + 15) / 16 * 16;
    shared->Format = SelectMemImgColorFormat(colorType, shared->UseAlpha, shared->UsePalette);
    if (userPixels != nullptr) {
        shared->Pixels = static_cast<std::uint8_t*>(userPixels);
        shared->UserPixels = 1;
    } else {
        // A negative pitch is refused only for pixels allocated here, where the cast to size_t
        // would make it an enormous size.
        if (shared->Pitch < 0) return fail();
        const std::size_t size =
            static_cast<std::size_t>(shared->Pitch) * static_cast<std::size_t>(height);
        shared->Pixels =
            static_cast<std::uint8_t*>(AllocateTrackedMemory(size, kAllocTag, kPixelsLine));
        if (shared->Pixels == nullptr) return fail();
    }
    if (colorType != 2 && withDrawAids != 0) {
        // In the worst case each pixel is a run of its own, which costs one byte a pixel and one
        // end mark a row, so width + 5 bytes a row always suffice.
        const std::size_t size =
            (static_cast<std::size_t>(width) + 5) * static_cast<std::size_t>(height);
        shared->RunTable =
            static_cast<std::uint8_t*>(AllocateTrackedMemory(size, kAllocTag, kRunTableLine));
        if (shared->RunTable == nullptr) return fail();
    }
    image->Shared = shared;
    image->Width = width;
    image->Height = height;
    image->Pixels = shared->Pixels;
    // Set last, so that an image counts as valid only once everything it points to exists.
    image->ValidCode = MEMIMG_VALID_CODE;
    return 0;
}

// Makes a plain image with its own pixels, transparent colour 0 and no palette, alpha or run
// table. The structure is wiped without being released, so it must not hold a reference when
// passed in.
int SetupMemImgDefault(MEMIMG* image, int width, int height, int colorType) {
    std::memset(image, 0, sizeof(*image));
    if (colorType == -1) colorType = MemImgDrawState.DefaultColorType;
    return SetupMemImg(image, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

// Does nothing for an image that is not valid, so releasing twice drops only one reference. Source
// and views count alike, hence a view keeps the pixels alive after its source has been released.
void ReleaseMemImg(MEMIMG* image) {
    if (image->ValidCode != MEMIMG_VALID_CODE) return;
    MemImgShared* shared = image->Shared;
    if (shared != nullptr && --shared->RefCount == 0) {
        FreeSharedContents(shared);
        FreeTrackedMemory(shared);
    }
    image->Shared = nullptr;
    image->ValidCode = 0;
}

int IsMemImgValid(const MEMIMG* image) {
    return image->ValidCode == MEMIMG_VALID_CODE && image->Shared != nullptr ? 1 : 0;
}

// Coordinates are relative to the source, which may itself be a view, because its Pixels pointer
// already includes its own offset. At x = 10, y = 2 with 2-byte pixels and a pitch of 64, the view
// starts 20 + 128 = 148 bytes further on. A rectangle reaching outside the source leaves `view`
// untouched, and the caller learns that only by checking the view. Whatever `view` held is
// overwritten without a release.
void MakeMemImgView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || std::int64_t{x} + width > source->Width ||
        std::int64_t{y} + height > source->Height) {
        return;
    }
    MemImgShared* shared = source->Shared;
    view->Width = width;
    view->Height = height;
    view->ValidCode = MEMIMG_VALID_CODE;
    view->Pixels = source->Pixels + static_cast<std::ptrdiff_t>(x) * MemImgBytesPerPixel(shared) +
                   static_cast<std::ptrdiff_t>(y) * shared->Pitch;
    view->Shared = shared;
    ++shared->RefCount;
}

namespace {

// 64 bytes of a 2- or 4-byte pixel value, to fill rows with in blocks (a loop of 2- or 4-byte
// stores moves one pixel a step, a block copy of a constant 64 bytes a cache line).
struct FillPattern {
    FillPattern(int bytes, std::uint32_t value) {
        if (bytes == 4) {
            for (std::size_t i = 0; i < sizeof(block); i += 4) std::memcpy(block + i, &value, 4);
        } else {
            const auto pixel = static_cast<std::uint16_t>(value);
            for (std::size_t i = 0; i < sizeof(block); i += 2) std::memcpy(block + i, &pixel, 2);
        }
    }
    // Since 64 is a multiple of both pixel sizes, every block starts on a pixel boundary and the
    // tail is the beginning of the same pattern. 50 pixels of 4 bytes are 200 bytes: three blocks
    // and a tail of 8. Nothing is written past `total`.
    void Fill(std::uint8_t* row, std::size_t total) const {
        for (; total >= sizeof(block); total -= sizeof(block), row += sizeof(block)) {
            std::memcpy(row, block, sizeof(block));
        }
        if (total > 0) std::memcpy(row, block, total);
    }
    alignas(16) std::uint8_t block[64];
};

}  // namespace

// `value` is a raw pixel in the image's own layout, or a palette index, of which only the low 8 or
// 16 bits count for smaller pixels. A null rectangle means the whole image. The drawing area,
// brightness and blend mode have no influence, and other views of the same pixels show the fill
// too.
void FillMemImgRect(MEMIMG* image, const RECT* rect, std::uint32_t value) {
    const RECT whole{0, 0, image->Width, image->Height};
    RECT r = whole;
    if (rect != nullptr) {
        r = *rect;
        ClipRectangle(&r, &whole);
    }
    if (r.left >= r.right || r.top >= r.bottom) return;
    const MemImgShared* shared = image->Shared;
    const int bytes = MemImgBytesPerPixel(shared);
    const int count = r.right - r.left;
    std::uint8_t* row = image->Pixels + static_cast<std::ptrdiff_t>(r.top) * shared->Pitch +
                        static_cast<std::ptrdiff_t>(r.left) * bytes;
    if (bytes != 1 && bytes != 2 && bytes != 4) return;
    const FillPattern pattern(bytes, value);
    const std::size_t rowBytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(bytes);
    for (int y = r.top; y < r.bottom; ++y, row += shared->Pitch) {
        if (bytes == 1) {
            std::memset(row, static_cast<int>(value & 0xFF), rowBytes);
        } else {
            pattern.Fill(row, rowBytes);
        }
    }
}

namespace {

// Clips a copy of a width x height rectangle at (sourceX, sourceY) of a source of sourceWidth x
// sourceHeight to (destX, destY) of a destination of destWidth x destHeight: a negative start on
// either side moves the rectangle and shortens it, and the size is cut to what both images hold.
// Leaves width or height 0 when nothing remains.
void ClipCopyRect(int* sourceX, int* sourceY, int* width, int* height, int* destX, int* destY,
                  int sourceWidth, int sourceHeight, int destWidth, int destHeight) {
    // Handles one axis, in 64 bits so that shifting extreme coordinates cannot overflow. Source
    // -3, destination 2 and size 10 become source 0, destination 5 and size 7; a destination 10
    // wide then cuts the size to 5.
    auto clip = [](int* s, int* d, int* size, int sourceSize, int destSize) {
        std::int64_t sp = *s;
        std::int64_t dp = *d;
        std::int64_t n = std::max(*size, 0);
        if (sp < 0) {
            dp -= sp;
            n += sp;
            sp = 0;
        }
        if (dp < 0) {
            sp -= dp;
            n += dp;
            dp = 0;
        }
        n = std::min({n, std::int64_t{destSize} - dp, std::int64_t{sourceSize} - sp});
        // Only the size reports that nothing is left. The coordinates keep their old and possibly
        // negative values, so they must not be used for addressing before the size has been
        // tested.
        if (n <= 0) {
            *size = 0;
            return;
        }
        *s = static_cast<int>(sp);
        *d = static_cast<int>(dp);
        *size = static_cast<int>(n);
    };
    clip(sourceX, destX, width, sourceWidth, destWidth);
    clip(sourceY, destY, height, sourceHeight, destHeight);
    // Both sizes go to zero together, so a caller can test either one alone.
    if (*width == 0 || *height == 0) *width = *height = 0;
}

// The format through which the converter sees an image's pixels. Palette images are described as
// indices into their own palette (the shared formats carry no palette); 8-bit single-channel
// sources as indices into a grey ramp.
const COLORFORMAT* ConverterFormat(const MemImgShared* shared, bool asSource,
                                   COLORFORMAT* scratch) {
    // The result may point to `scratch`, which therefore has to live as long as the format is in
    // use. The palette is translated anew at each call, so changed entries are picked up. Entries
    // are split with the image's own masks and stored in the order blue, green, red.
    if (shared->UsePalette != 0) {
        std::memset(scratch, 0, sizeof(*scratch));
        InitColorFormatPal8(scratch);
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t entry =
                shared->ColorType == 0 ? static_cast<const std::uint16_t*>(shared->PaletteTable)[i]
                                       : static_cast<const std::uint32_t*>(shared->PaletteTable)[i];
            int r, g, b;
            DecomposeFormatColor(shared->Format, entry, &r, &g, &b, nullptr);
            scratch->Palette[i][0] = static_cast<std::uint8_t>(b);
            scratch->Palette[i][1] = static_cast<std::uint8_t>(g);
            scratch->Palette[i][2] = static_cast<std::uint8_t>(r);
            scratch->Palette[i][3] = 0;
        }
        return scratch;
    }
    // Applies to sources only: value v reads as a grey with all three channels equal to v. As a
    // destination the image keeps its real single-channel format.
    if (asSource && shared->ColorType == 2) {
        std::memset(scratch, 0, sizeof(*scratch));
        InitColorFormatPal8(scratch);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            scratch->Palette[i][0] = scratch->Palette[i][1] = scratch->Palette[i][2] = v;
        }
        return scratch;
    }
    return shared->Format;
}

}  // namespace

// Returns -1 for unusable arguments, the converter's own result if that is negative, and otherwise
// 0, even when clipping left nothing to copy. The order matters: pixels are converted first, then
// keyed and given their palette, and only then can the run table be coded from them.
int CopyBaseImageIntoMemImg(const BASEIMAGE* source, const BASEIMAGE* alphaSource, MEMIMG* image,
                            int sourceX, int sourceY, int width, int height, int destX, int destY,
                            int useTransColor) {
    if (source == nullptr || IsMemImgValid(image) == 0 || source->Pixels == nullptr) return -1;
    MemImgShared* shared = image->Shared;
    ClipCopyRect(&sourceX, &sourceY, &width, &height, &destX, &destY, source->Width, source->Height,
                 image->Width, image->Height);
    const bool withAlpha = alphaSource != nullptr && alphaSource->Pixels != nullptr;
    if (withAlpha) {
        // The alpha image is read at the source's coordinates.
        width = std::min(width, std::max(alphaSource->Width - sourceX, 0));
        height = std::min(height, std::max(alphaSource->Height - sourceY, 0));
        if (width == 0 || height == 0) width = height = 0;
    }
    const RECT rect{sourceX, sourceY, sourceX + width, sourceY + height};
    COLORFORMAT scratch;
    const COLORFORMAT* destFormat = ConverterFormat(shared, false, &scratch);
    const int pitch = shared->Pitch;

    if (shared->ColorType >= 2) {
        // Single-channel images take the source's red channel as their value.
        ConvertPixelRect(image->Pixels, pitch, destFormat, source->Pixels, source->Pitch,
                         &source->Format, nullptr, 0, nullptr, destX, destY, &rect, 0, 0, 0, 0, 1,
                         1, 0, 0);
    } else {
        // The transparent colour is a raw pixel of the image; the converter takes 0xRRGGBB.
        int r = 0, g = 0, b = 0;
        // In a palette image the transparent colour is an index and cannot be split into channels,
        // so the converter's key stays 0.
        if (shared->UsePalette == 0) {
            DecomposeFormatColor(shared->Format, shared->TransColor, &r, &g, &b, nullptr);
        }
        const std::uint32_t key = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
        const int result = ConvertPixelRect(
            image->Pixels, pitch, destFormat, source->Pixels, source->Pitch, &source->Format,
            withAlpha ? alphaSource->Pixels : nullptr, withAlpha ? alphaSource->Pitch : 0,
            withAlpha ? &alphaSource->Format : nullptr, destX, destY, &rect, 0, useTransColor, key,
            0, 0, 0, 0, 0);
        if (result < 0) return result;
        const bool sourceAlpha = ColorFormatHasAlpha(source->Format);
        if (useTransColor != 0 && shared->ColorType == 0 && shared->UseAlpha != 0 && !withAlpha &&
            !sourceAlpha) {
            // The key above is the transparent colour widened back from 16 bits, which a source
            // colour whose low bits differ never equals: the pixels that became the transparent
            // colour are keyed here instead, as a 16-bit image without alpha keys them.
            const auto key = static_cast<std::uint16_t>(shared->TransColor);
            for (int y = 0; y < height; ++y) {
                std::uint8_t* p = image->Pixels + static_cast<std::ptrdiff_t>(destY + y) * pitch +
                                  static_cast<std::ptrdiff_t>(destX) * 4;
                for (int x = 0; x < width; ++x, p += 4) {
                    std::uint16_t colour;
                    std::memcpy(&colour, p, 2);
                    // Byte 2 holds the alpha of this layout. Clearing it makes the pixel
                    // transparent, and the run table will code it as such.
                    if (colour == key) p[2] = 0;
                }
            }
        }
        // The converter's result is taken as the highest palette index, so a result of 15 is
        // recorded as 16 colours.
        if (!withAlpha && shared->UsePalette != 0) {
            shared->PaletteColorCount = static_cast<std::uint32_t>(result + 1);
        }
        // The palette comes with the indices; a colour source was matched against the image's
        // own palette, which therefore stays.
        if (shared->UsePalette != 0 && source->Format.ChannelCount == 0 &&
            source->Format.BytesPerPixel == 1) {
            // All 256 entries are replaced even if only part of the image was copied, so indices
            // outside the rectangle take on the new colours as well, in every view of the record.
            for (int i = 0; i < 256; ++i) {
                const std::uint32_t blue = source->Format.Palette[i][0];
                const std::uint32_t green = source->Format.Palette[i][1];
                const std::uint32_t red = source->Format.Palette[i][2];
                if (shared->ColorType == 0) {
                    // Packs 8-bit channels into 5-6-5 by dropping low bits: red 255, green 128,
                    // blue 64 become 0xF800 | 0x0400 | 0x0008 = 0xFC08.
                    static_cast<std::uint16_t*>(shared->PaletteTable)[i] =
                        static_cast<std::uint16_t>((red & 0xF8) << 8 | (green & 0xFC) << 3 |
                                                   blue >> 3);
                } else {
                    static_cast<std::uint32_t*>(shared->PaletteTable)[i] =
                        red << 16 | green << 8 | blue;
                }
            }
        }
        // An image with alpha carries its transparency in the pixels, so the flag is changed only
        // for images without it.
        if (shared->UseAlpha == 0) shared->UseTransColor = useTransColor != 0 ? 1 : 0;
    }
    // The old runs no longer match the pixels. A copy that covers the image recodes them at once;
    // after a partial copy the table stays marked invalid until RebuildMemImgRunTable is called.
    shared->RunTableValid = 0;
    if (width == image->Width && height == image->Height && width > 0) {
        RebuildMemImgRunTable(image);
    }
    return 0;
}

// Moves the source's pixel buffer into the image instead of copying it. Any condition not met
// gives -1 with both sides unchanged, so the caller can still use CopyBaseImageIntoMemImg. The
// buffer must come from the tracked allocator, as the image will later free it there.
int TakeBaseImagePixelsIntoMemImg(BASEIMAGE* source, MEMIMG* image, int useTransColor) {
    if (source == nullptr || source->Pixels == nullptr || IsMemImgValid(image) == 0) return -1;
    MemImgShared* shared = image->Shared;
    // The whole of an image with pixels of its own, no palette and no single channel.
    if (shared->UserPixels != 0 || shared->UsePalette != 0 || shared->ColorType >= 2 ||
        image->Pixels != shared->Pixels || image->Width != shared->Width ||
        image->Height != shared->Height || image->Width <= 0 || image->Height <= 0) {
        return -1;
    }
    // The copy would be one of whole rows: the same size, pitch and pixel layout.
    COLORFORMAT scratch;
    const COLORFORMAT& d = *ConverterFormat(shared, false, &scratch);
    const COLORFORMAT& f = source->Format;
    // Equal pixel sizes are not enough, so the masks are compared too: 32-bit pixels with and
    // without an alpha mask take the same space but are different layouts.
    if (source->Width != image->Width || source->Height != image->Height ||
        source->Pitch != shared->Pitch || source->ImageCount != 0 || source->MipCount > 1 ||
        f.FormatKind != 0 || d.FormatKind != 0 || f.ChannelCount != 0 || d.ChannelCount != 0 ||
        f.BitsPerPixel != d.BitsPerPixel || f.BytesPerPixel != d.BytesPerPixel ||
        f.RedMask != d.RedMask || f.GreenMask != d.GreenMask || f.BlueMask != d.BlueMask ||
        f.AlphaMask != d.AlphaMask) {
        return -1;
    }
    // The old pixels go only after every test has passed, which is what keeps a refusal free of
    // side effects.
    FreeTrackedMemory(shared->Pixels);
    shared->Pixels = static_cast<std::uint8_t*>(source->Pixels);
    image->Pixels = shared->Pixels;
    // Completes the change of ownership; otherwise the source and the image would both hold the
    // same buffer.
    source->Pixels = nullptr;
    // What the copy would have left besides the pixels.
    if (shared->UseAlpha == 0) shared->UseTransColor = useTransColor != 0 ? 1 : 0;
    shared->RunTableValid = 0;
    RebuildMemImgRunTable(image);
    return 0;
}

// Converts between any two layouts without keying or blending. A palette destination keeps its
// palette. The result is the converter's, or -1 for an image that is not valid or when the
// temporary copy cannot be allocated, in which case nothing has been written yet.
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int destX, int destY) {
    if (IsMemImgValid(dest) == 0 || IsMemImgValid(source) == 0) return -1;
    const MemImgShared* ds = dest->Shared;
    const MemImgShared* ss = source->Shared;
    const RECT whole{0, 0, source->Width, source->Height};
    const RECT r = rect != nullptr ? *rect : whole;
    int sourceX = r.left;
    int sourceY = r.top;
    // The difference is taken in 64 bits because right - left can exceed an int; an inverted
    // rectangle comes out as size 0.
    int width =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{r.right} - r.left, 0, INT32_MAX));
    int height =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{r.bottom} - r.top, 0, INT32_MAX));
    ClipCopyRect(&sourceX, &sourceY, &width, &height, &destX, &destY, source->Width, source->Height,
                 dest->Width, dest->Height);
    COLORFORMAT sourceScratch;
    COLORFORMAT destScratch;
    const COLORFORMAT* sourceFormat = ConverterFormat(ss, true, &sourceScratch);
    const COLORFORMAT* destFormat = ConverterFormat(ds, false, &destScratch);
    // A single-channel image filled from another colour type takes the source's red channel.
    const int single = ds->ColorType >= 2 && ds->ColorType != ss->ColorType ? 1 : 0;
    const int sb = MemImgBytesPerPixel(ss);
    const int db = MemImgBytesPerPixel(ds);
    RECT from{sourceX, sourceY, sourceX + width, sourceY + height};
    const std::uint8_t* pixels = source->Pixels;
    int pitch = ss->Pitch;
    void* copy = nullptr;
    if (width > 0) {
        // Overlapping memory (an image onto itself, or views of one image) is read from a copy
        // of the source rectangle, so that no source pixel is overwritten before it is read.
        const std::uint8_t* s0 =
            pixels + std::ptrdiff_t{sourceY} * pitch + std::ptrdiff_t{sourceX} * sb;
        const std::uint8_t* s1 =
            s0 + std::ptrdiff_t{height - 1} * pitch + std::ptrdiff_t{width} * sb;
        const std::uint8_t* d0 =
            dest->Pixels + std::ptrdiff_t{destY} * ds->Pitch + std::ptrdiff_t{destX} * db;
        const std::uint8_t* d1 =
            d0 + std::ptrdiff_t{height - 1} * ds->Pitch + std::ptrdiff_t{width} * db;
        // Each range runs from the first pixel to just past the last one and includes the gaps
        // between rows. Two rectangles side by side in the same rows therefore also count as
        // overlapping, which costs a copy but does not change the result.
        if (s0 < d1 && d0 < s1) {
            const std::size_t rowBytes = static_cast<std::size_t>(width) * sb;
            copy = AllocateTrackedMemory(rowBytes * static_cast<std::size_t>(height), kAllocTag,
                                         kPixelsLine);
            if (copy == nullptr) return -1;
            for (int y = 0; y < height; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(copy) + rowBytes * y,
                            s0 + std::ptrdiff_t{y} * pitch, rowBytes);
            }
            pixels = static_cast<const std::uint8_t*>(copy);
            // The copy is packed without padding, so its pitch is the row size and its rectangle
            // starts at 0, 0.
            pitch = static_cast<int>(rowBytes);
            from = RECT{0, 0, width, height};
        }
    }
    const int result =
        ConvertPixelRect(dest->Pixels, ds->Pitch, destFormat, pixels, pitch, sourceFormat, nullptr,
                         0, nullptr, destX, destY, &from, 0, 0, 0, 0, single, single, 0, 0);
    FreeTrackedMemory(copy);
    return result;
}

namespace {

// Codes one row into runs of at most 64 pixels of one kind (0 transparent, 1 solid,
// 2 translucent); the kind test is a template argument so that each pixel layout gets its own
// tight loop.
template <typename KindOf>
std::uint8_t* WriteRunTableRow(const std::uint8_t* row, int width, int bytes, KindOf kindOf,
                               std::uint8_t* out) {
    static constexpr std::uint8_t kCodes[3] = {MEMIMG_RUN_CLEAR, MEMIMG_RUN_SOLID,
                                               MEMIMG_RUN_BLEND};
    int x = 0;
    while (x < width) {
        const int kind = kindOf(row + x * bytes);
        int length = 1;
        // The limit of 64 keeps length - 1 within 0..63, six bits that are merged into the code
        // byte. A row of 150 solid pixels becomes runs of 64, 64 and 22 plus the end mark, four
        // bytes in all.
        while (x + length < width && length < 64 && kindOf(row + (x + length) * bytes) == kind) {
            ++length;
        }
        *out++ = static_cast<std::uint8_t>(kCodes[kind] | (length - 1));
        x += length;
    }
    *out++ = MEMIMG_RUN_END;
    return out;
}

// Rows follow one another directly and differ in length, and no index of their starts is kept:
// reaching row n means passing n end marks. The size and pixels come from the shared record, so
// the table covers the whole image even when asked for through a view.
template <typename KindOf>
void WriteRunTable(MemImgShared* shared, int bytes, KindOf kindOf) {
    std::uint8_t* out = shared->RunTable;
    for (int y = 0; y < shared->Height; ++y) {
        const std::uint8_t* row = shared->Pixels + static_cast<std::ptrdiff_t>(y) * shared->Pitch;
        out = WriteRunTableRow(row, shared->Width, bytes, kindOf, out);
    }
}

// A pixel compared whole with the transparent colour.
template <int kBytes>
int KeyedPixelKind(const std::uint8_t* p, std::uint32_t key) {
    // Zeroed first so that the bytes a 2-byte pixel does not fill compare as 0. A key with bits
    // above the pixel size matches nothing.
    std::uint32_t v = 0;
    std::memcpy(&v, p, kBytes);
    return v == key ? 0 : 1;
}

}  // namespace

// Picks the test that decides a pixel's kind, in the same order as MemImgBytesPerPixel: palette
// index, then alpha, then whole colour. Only images with alpha yield translucent runs. Without a
// table, or for single-channel images, nothing happens and RunTableValid stays as it was.
void RebuildMemImgRunTable(MEMIMG* image) {
    MemImgShared* shared = image->Shared;
    if (shared->RunTable == nullptr || shared->ColorType > 1) return;
    const int bytes = MemImgBytesPerPixel(shared);
    const std::uint32_t key = shared->TransColor;
    if (shared->UsePalette != 0) {
        WriteRunTable(shared, bytes, [key](const std::uint8_t* p) { return *p == key ? 0 : 1; });
    } else if (shared->UseAlpha != 0) {
        // The offset follows the alpha masks of SelectMemImgColorFormat: 0xFF000000 is byte 3,
        // 0xFF0000 is byte 2.
        const int at = shared->ColorType == 1 ? 3 : 2;
        WriteRunTable(shared, bytes, [at](const std::uint8_t* p) {
            const std::uint8_t a = p[at];
            return a == 0 ? 0 : a == 255 ? 1 : 2;
        });
    } else if (bytes == 4) {
        WriteRunTable(shared, 4,
                      [key](const std::uint8_t* p) { return KeyedPixelKind<4>(p, key); });
    } else if (bytes == 2) {
        WriteRunTable(shared, 2,
                      [key](const std::uint8_t* p) { return KeyedPixelKind<2>(p, key); });
    } else {
        WriteRunTable(shared, bytes, [key, bytes](const std::uint8_t* p) {
            std::uint32_t v = 0;
            std::memcpy(&v, p, static_cast<std::size_t>(bytes));
            return v == key ? 0 : 1;
        });
    }
    shared->RunTableValid = 1;
}

namespace memimg {

// False means there is nothing to draw, either because the mode is unknown, with `op` left unset,
// or because the parameter makes the operation empty. Alpha blending at 255 is the same as a plain
// copy and is reduced to one.
bool SelectMemImgOp(int mode, int param, Op* op) {
    switch (mode) {
        case DX_BLEND_NONE:
            *op = Op::kNone;
            break;
        case DX_BLEND_ALPHA:
            *op = param == 255 ? Op::kNone : Op::kAlpha;
            break;
        case DX_BLEND_ADD:
            *op = Op::kAdd;
            break;
        case DX_BLEND_SUBTRACT:
            *op = Op::kSubtract;
            break;
        case DX_BLEND_MULTIPLY:
            *op = Op::kMultiply;
            break;
        case DX_BLEND_INVERT_SOURCE:
            *op = Op::kInvertSource;
            break;
        case DX_BLEND_MULTIPLY_ALPHA:
            *op = Op::kMultiplyAlpha;
            break;
        default:
            return false;
    }
    // A subtraction at parameter 0 takes nothing away, so nothing is drawn, whatever the source:
    // palette sources included, which every transfer family then leaves as they were (the packed
    // subtraction of nothing would still set the lowest bits of green and red and clear a 32-bit
    // pixel's fourth byte).
    return !(param == 0 && (*op == Op::kAlpha || *op == Op::kAdd || *op == Op::kSubtract));
}

// Collects pointers into the global tables rather than copies, according to the state at the time
// of the call, so brightness and blend mode must be set beforehand. `source` may be null, which
// gives no palette and a key of 0.
void SetupMemImgPixelContext(const MemImgShared* source, PixelContext* context) {
    const auto& state = MemImgDrawState;
    const std::uint32_t bright = state.DrawBright;
    const int p = std::clamp(state.BlendParam, 0, 255);
    context->paramRow = state.MemImgScaleTable[p];
    // Moved to the middle of the row so that a signed difference can index it directly: with
    // parameter 128, entry -100 is -12800 / 255, truncated to -50.
    context->signedParamRow = state.MemImgSignedScaleTable[p] + 256;
    // Row 0 serves bits 16-23, row 1 bits 8-15 and row 2 bits 0-7. A factor of 255 selects the row
    // that changes nothing.
    context->brightRow[0] = state.MemImgScaleTable[(bright >> 16) & 0xFF];
    context->brightRow[1] = state.MemImgScaleTable[(bright >> 8) & 0xFF];
    context->brightRow[2] = state.MemImgScaleTable[bright & 0xFF];
    context->blendTable = state.BlendImageTable;
    context->palette = source != nullptr ? source->PaletteTable : nullptr;
    context->key = source != nullptr ? source->TransColor : 0;
    context->param = static_cast<std::uint32_t>(p);
}

// Returns false, with `index` and `context` untouched, for single-channel sources and for
// operations that draw nothing. Otherwise the layout, operation, brightness and the caller's two
// flags together give the variant number.
bool SelectMemImgVariant(const MemImgShared* source, bool key, bool blend, int* index,
                         PixelContext* context) {
    if (source->ColorType > 1) return false;
    Op op;
    if (!SelectMemImgOp(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, &op)) return false;
    const Kind kind = source->UsePalette != 0 ? Kind::kPalette
                      : source->UseAlpha != 0 ? Kind::kAlpha
                                              : Kind::kPlain;
    // At full brightness all three brightness rows are identities, so this case is told apart and
    // gets its own variant number.
    const bool white = (MemImgDrawState.DrawBright & 0xFFFFFFu) == 0xFFFFFFu;
    *index = VariantIndex(static_cast<int>(source->ColorType), kind, op, blend, white, key);
    SetupMemImgPixelContext(source, context);
    return true;
}

}  // namespace memimg

}  // namespace ZiDaz
