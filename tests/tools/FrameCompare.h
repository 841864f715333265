// Frame comparison for the end-to-end tests: an expected and an actual PNG frame decoded through
// the game library's image readers and compared pixel by pixel as RGBA (alpha included). A
// mismatch is described in words a reader can act on (the sizes, or how many pixels differ, where,
// and the first few with both colours) and leaves the actual frame and a difference image beside
// each other for review.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace frame_compare {

// A decoded frame: width x height pixels, row by row, each 0xAARRGGBB.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Decodes a PNG (or any image the library reads) into `frame`; false with `error` set when the
// file is missing or the readers refuse it.
bool ReadFrame(const std::filesystem::path& path, Frame& frame, std::string& error);
// Writes a frame as a PNG with alpha through the library's writer; false when it cannot.
bool WriteFrame(const std::filesystem::path& path, const Frame& frame);

struct Comparison {
    bool equal = false;
    // Empty when equal; otherwise what differs, ready for a test's failure text.
    std::string message;
    // Differing pixels (0 when the sizes differ or a frame could not be read).
    std::size_t differing = 0;
};

// How many differing pixels the message lists one by one.
inline constexpr std::size_t kListedPixels = 5;

// Compares two decoded frames; `name` heads the message.
Comparison CompareFrames(const Frame& expected, const Frame& actual, const std::string& name);

// The difference image: the expected frame dimmed to a quarter, opaque, with every differing
// pixel bright red. Both frames must have the same size.
Frame DifferenceImage(const Frame& expected, const Frame& actual);

// Reads and compares two PNG files. When they differ and `reviewFolder` is not empty, writes
// "actual-<name>.png" (the actual frame) and, when the sizes agree, "diff-<name>.png" into it
// (made if missing), and says so in the message. `name` is the frame's name without ".png".
Comparison CompareFrameFiles(const std::filesystem::path& expectedPath,
                             const std::filesystem::path& actualPath, const std::string& name,
                             const std::filesystem::path& reviewFolder);

}  // namespace frame_compare
