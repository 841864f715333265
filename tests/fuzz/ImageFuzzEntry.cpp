#include "fuzz/ImageFuzzEntry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxHeap.h"
#include "Main/DxMemory.h"

namespace {

using namespace ZiDaz;

// The bytes from the image's first pixel to the end of its last row (every level of every face of
// plain images, where mirroring and premultiplying write; the top level of block images).
std::size_t ClaimedBytes(const BASEIMAGE& image) {
    const COLORFORMAT& f = image.Format;
    if (image.Width <= 0 || image.Height <= 0) return 0;
    if (f.FormatKind != 0) {
        const std::size_t block = f.FormatKind == 1 ? 8 : 16;
        return std::size_t((image.Width + 3) / 4) * ((image.Height + 3) / 4) * block;
    }
    if (image.Pitch < 0 || std::size_t(image.Pitch) < std::size_t(image.Width) * f.BytesPerPixel) {
        std::abort();
    }
    // The top level as the copies read it, at the pitch; every face and level as the level walks
    // reach them.
    const std::size_t top =
        (std::size_t(image.Height) - 1) * image.Pitch + std::size_t(image.Width) * f.BytesPerPixel;
    const int faces = BaseImageFaceCount(&image);
    BASEIMAGE last{};
    if (BaseImageLevelView(&image, faces - 1, BaseImageLevelCount(&image) - 1, &last) != 0) {
        return std::max(top, (std::size_t(faces) * image.Height - 1) * image.Pitch +
                                 std::size_t(image.Width) * f.BytesPerPixel);
    }
    const auto offset = std::size_t(static_cast<const std::uint8_t*>(last.Pixels) -
                                    static_cast<const std::uint8_t*>(image.Pixels));
    return std::max(top, offset + (std::size_t(last.Height) - 1) * last.Pitch +
                             std::size_t(last.Width) * f.BytesPerPixel);
}

// Reads every byte the image's rows claim, which must lie in its pixel block when the image owns
// one (tracked); a sum keeps the reads from being dropped.
unsigned TouchPixels(const BASEIMAGE& image, bool tracked) {
    if (image.Pixels == nullptr) return 0;
    const std::size_t claimed = ClaimedBytes(image);
    if (tracked && claimed > GetAllocSize(image.Pixels)) std::abort();
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    unsigned sum = 0;
    for (std::size_t i = 0; i < claimed; ++i) sum += p[i];
    return sum;
}

// Converts the image's top level to ARGB8, as a graph is made from it, from a copy of exactly
// the bytes it claims: a format that reads more a pixel than its rows hold reads past the copy,
// which the sanitizers of the fuzz build see (the tracked heap's blocks lie inside larger
// regions, where they would not).
void ConvertFromExactCopy(const BASEIMAGE& image) {
    if (image.Pixels == nullptr || image.Format.FormatKind != 0) return;
    if (std::int64_t(image.Width) * image.Height > (1 << 22)) return;
    BASEIMAGE top = image;
    top.ImageCount = 0;
    top.MipCount = 0;
    std::vector<std::uint8_t> copy(ClaimedBytes(top));
    std::memcpy(copy.data(), image.Pixels, copy.size());
    top.Pixels = copy.data();
    BASEIMAGE argb{};
    if (NewBaseImageArgb8(top.Width, top.Height, &argb) != 0) return;
    CopyWholeBaseImage(0, 0, &top, &argb);
    DisposeBaseImage(&argb);
}

void ReadDib(const std::uint8_t* data, std::size_t size) {
    // The header and a whole colour table, zero-padded.
    std::vector<std::uint8_t> info(40 + 1024, 0);
    std::memcpy(info.data(), data, std::min(size, info.size()));
    BITMAPINFOHEADER h;
    std::memcpy(&h, info.data(), sizeof(h));
    h.biSize = 40;
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    if (h.biWidth <= 0 || h.biWidth > (1 << 20) || height > (1 << 20)) return;
    const std::int64_t stride = (std::int64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    // (A caller that hands over a huge DIB gets a huge image; keep inputs to sizes worth running.)
    if (stride * height > (1 << 22) || std::int64_t(h.biWidth) * height > (1 << 20)) return;
    // The caller of ReadBitmapInfoImage vouches for the bits: give the rows the header implies,
    // and run-length data its own size.
    const std::size_t rest = size > info.size() ? size - info.size() : 0;
    std::vector<std::uint8_t> bits(std::max<std::size_t>(std::size_t(stride * height), rest) + 1,
                                   0);
    if (rest) std::memcpy(bits.data(), data + info.size(), rest);
    h.biSizeImage = static_cast<DWORD>(rest);
    std::memcpy(info.data(), &h, sizeof(h));
    BASEIMAGE image;
    for (int copy : {0, 1}) {
        const int r = ReadBitmapInfoImage(reinterpret_cast<const BITMAPINFO*>(info.data()),
                                          bits.data(), &image, copy);
        if (r < 0) continue;
        TouchPixels(image, r == 1);
        ConvertFromExactCopy(image);
        if (r == 1) FreeTrackedMemory(image.Pixels);
    }
}

}  // namespace

int RunImageFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Both heaps keep a block, as in a running program, so that they keep their regions instead
    // of mapping and unmapping one for every image.
    static void* const keepSmall = AllocateTrackedMemory(64, "ImageFuzzEntry", __LINE__);
    static void* const keepLarge = AllocateTrackedMemory(1 << 17, "ImageFuzzEntry", __LINE__);
    (void)keepSmall;
    (void)keepLarge;
    // The platform's imaging component comes last, as in a started library.
    static const int wicStarted = StartWicImageReader();
    (void)wicStarted;
    const std::uint8_t mode = data[0];
    const int blocks = GetTrackedMemoryCount();
    if (mode & 1) {
        ReadDib(data + 1, size - 1);
    } else {
        ImageLoadParams params;
        InitImageLoadParams(&params, (mode & 4) ? 1 : 0);
        // The load settings' post-processing: block decoding, premultiplied alpha and keying.
        params.DecodeBlockFormats = (mode & 8) ? 1 : 0;
        params.ConvertToPremultipliedAlpha = (mode & 16) ? 1 : 0;
        params.UseTransparentColor = (mode & 32) ? 1 : 0;
        BASEIMAGE image{};
        if (ReadImageWithParams(&params, nullptr, data + 1, size - 1, 1, 0, (mode & 2) ? 1 : 0, 0,
                                &image, nullptr, nullptr) == 0) {
            if ((mode & 4) && image.Pixels != nullptr) std::abort();
            TouchPixels(image, true);
            ConvertFromExactCopy(image);
            FreeTrackedMemory(image.Pixels);
        }
    }
    if (GetTrackedMemoryCount() != blocks) std::abort();
    return 0;
}
