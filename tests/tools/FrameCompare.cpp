/*
 * Decodes image files into plain 0xAARRGGBB frames, compares two frames of equal size position by
 * position, and turns the result into failure text and pictures. CompareFrameFiles drives the
 * rest: it reads both files, hands the frames to CompareFrames, and on a mismatch writes the
 * actual frame and, for equal sizes, a difference image. Reading and writing go through a library
 * BASEIMAGE one pixel at a time, so nothing here depends on the library's own pixel layout.
 * Failures come back as false or as message text.
 */
#include "FrameCompare.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Main/DxBaseImage.h"

namespace frame_compare {

namespace fs = std::filesystem;

namespace {

// The image has an alpha channel of its own; otherwise its pixels are opaque (the readers leave
// the alpha of such formats at 0, which would make an RGB frame compare as transparent).
bool HasAlpha(const ZiDaz::COLORFORMAT& format) {
    // A non-zero channel count decides alone, so 3 means opaque and 4 means alpha; the mask is
    // consulted only when the count is 0.
    return format.ChannelCount != 0 ? format.ChannelCount >= 4 : format.AlphaMask != 0;
}

// Prints in RGBA order although alpha sits in the top byte: 0x80FF0000 becomes "RGBA(255, 0, 0,
// 128)". The longest text, with four 255s, takes 24 characters plus the terminator, so it fits the
// buffer.
std::string Colour(std::uint32_t argb) {
    char text[32];
    std::snprintf(text, sizeof text, "RGBA(%u, %u, %u, %u)", argb >> 16 & 0xFF, argb >> 8 & 0xFF,
                  argb & 0xFF, argb >> 24);
    return text;
}

}  // namespace

bool ReadFrame(const fs::path& path, Frame& frame, std::string& error) {
    // Clears what the caller passed in, so a failed read never leaves an earlier frame's pixels
    // behind.
    frame = Frame();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    ZiDaz::BASEIMAGE image{};
    // The emptiness test comes first so that the reader is never handed zero bytes, for which
    // data() may be null.
    if (bytes.empty() || ZiDaz::ReadImageToBaseImage(nullptr, bytes.data(), bytes.size(), 1, 0, 0,
                                                     0, &image, nullptr, nullptr) != 0) {
        error = path.string() + " is not an image the library reads";
        return false;
    }
    const bool alpha = HasAlpha(image.Format);
    frame.width = image.Width;
    frame.height = image.Height;
    frame.pixels.resize(static_cast<std::size_t>(image.Width) *
                        static_cast<std::size_t>(std::max(image.Height, 0)));
    bool ok = true;
    // The break below leaves only the row, so `ok` in this condition is what stops the remaining
    // rows.
    for (int y = 0; y < image.Height && ok; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            // Alpha starts at 255 and keeps that value for formats without alpha, because the call
            // below then gets no place to store one.
            int r = 0, g = 0, b = 0, a = 255;
            if (ZiDaz::ReadBaseImagePixelRgba(&image, x, y, &r, &g, &b, alpha ? &a : nullptr) !=
                0) {
                ok = false;
                break;
            }
            // Each channel is made unsigned before its shift, since 255 << 24 does not fit a
            // signed int. Channels 1, 2, 3 with alpha 255 pack to 0xFF010203.
            frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) +
                         static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(a & 0xFF) << 24 |
                                                        static_cast<std::uint32_t>(r & 0xFF) << 16 |
                                                        static_cast<std::uint32_t>(g & 0xFF) << 8 |
                                                        static_cast<std::uint32_t>(b & 0xFF);
        }
    }
    ZiDaz::DisposeBaseImage(&image);
    if (!ok) {
        error = path.string() + " holds pixels the library cannot read back";
        // Drops the size and the pixels copied before the failure, so the caller sees an empty
        // frame and not a partial one.
        frame = Frame();
    }
    return ok;
}

bool WriteFrame(const fs::path& path, const Frame& frame) {
    ZiDaz::BASEIMAGE image{};
    if (ZiDaz::NewBaseImageArgb8(frame.width, frame.height, &image) != 0) return false;
    bool ok = true;
    for (int y = 0; y < frame.height && ok; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t p = frame.At(x, y);
            if (ZiDaz::WriteBaseImagePixelRgba(&image, x, y, p >> 16 & 0xFF, p >> 8 & 0xFF,
                                               p & 0xFF, p >> 24) != 0) {
                ok = false;
                break;
            }
        }
    }
    // Encoding is skipped once a pixel could not be stored, so no partly filled picture is
    // written; the image is released on either path.
    ok = ok && ZiDaz::EncodePngFile(nullptr, path.string().c_str(), &image, 9) == 0;
    ZiDaz::DisposeBaseImage(&image);
    return ok;
}

Comparison CompareFrames(const Frame& expected, const Frame& actual, const std::string& name) {
    Comparison result;
    std::ostringstream message;
    // Sizes must agree before any pixel is looked at, because At() indexes by each frame's own
    // width. A mismatch returns with `equal` still false and `differing` still 0.
    if (expected.width != actual.width || expected.height != actual.height) {
        message << name << ": the size differs: expected " << expected.width << " x "
                << expected.height << ", actual " << actual.width << " x " << actual.height;
        result.message = message.str();
        return result;
    }
    // The box starts inside out so that the first difference sets all four edges: in a 7 x 5
    // frame, (3, 2) gives left min(7, 3) = 3 and right max(-1, 3) = 3. Both corners are inclusive.
    int left = expected.width, top = expected.height, right = -1, bottom = -1;
    // Collected apart from the heading, which needs the final count and box and yet comes first in
    // the message.
    std::ostringstream listed;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const std::uint32_t e = expected.At(x, y), a = actual.At(x, y);
            if (e == a) continue;
            // Tested before the count goes up, so counts 0 to 4 are listed, which makes five
            // entries.
            if (result.differing < kListedPixels) {
                listed << "\n  (" << x << ", " << y << "): expected " << Colour(e) << ", actual "
                       << Colour(a);
            }
            ++result.differing;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    if (result.differing == 0) {
        result.equal = true;
        return result;
    }
    message << name << ": " << result.differing << " of "
            << static_cast<std::size_t>(expected.width) * static_cast<std::size_t>(expected.height)
            << " pixels differ, within (" << left << ", " << top << ")-(" << right << ", " << bottom
            << ")";
    // Exactly kListedPixels differences get the plain colon, since the list is then complete.
    message << (result.differing > kListedPixels ? "; the first ones:" : ":") << listed.str();
    result.message = message.str();
    return result;
}

Frame DifferenceImage(const Frame& expected, const Frame& actual) {
    Frame diff = expected;
    for (std::size_t i = 0; i < diff.pixels.size(); ++i) {
        const std::uint32_t e = expected.pixels[i];
        // The bound keeps a shorter `actual` from being read past its end; positions beyond it are
        // dimmed like equal ones.
        if (i < actual.pixels.size() && e != actual.pixels[i]) {
            diff.pixels[i] = 0xFFFF0000u;
        } else {
            // A quarter of each colour channel, so that red stands out on any frame.
            diff.pixels[i] = 0xFF000000u | (e >> 2 & 0x3F3F3F);
        }
    }
    return diff;
}

Comparison CompareFrameFiles(const fs::path& expectedPath, const fs::path& actualPath,
                             const std::string& name, const fs::path& reviewFolder) {
    Frame expected, actual;
    std::string expectedError, actualError;
    // Both files are read even if the first fails, because a readable actual frame is still worth
    // keeping. If both fail, the message carries the expected file's error.
    const bool haveExpected = ReadFrame(expectedPath, expected, expectedError);
    const bool haveActual = ReadFrame(actualPath, actual, actualError);
    Comparison result;
    if (haveExpected && haveActual) {
        result = CompareFrames(expected, actual, name);
        if (result.equal) return result;
    } else {
        result.message = name + ": " + (haveExpected ? actualError : expectedError);
    }
    if (reviewFolder.empty() || !haveActual) return result;
    std::error_code error;
    // The error_code form reports failure without throwing, so a folder that cannot be made does
    // not hide the comparison result. The message mentions only images that WriteFrame reports as
    // written.
    fs::create_directories(reviewFolder, error);
    const fs::path actualCopy = reviewFolder / ("actual-" + name + ".png");
    if (WriteFrame(actualCopy, actual)) {
        result.message += "\nthe actual frame is " + actualCopy.string();
    }
    if (haveExpected && expected.width == actual.width && expected.height == actual.height) {
        const fs::path diffPath = reviewFolder / ("diff-" + name + ".png");
        if (WriteFrame(diffPath, DifferenceImage(expected, actual))) {
            result.message += "\nthe differing pixels are red in " + diffPath.string();
        }
    }
    return result;
}

}  // namespace frame_compare
