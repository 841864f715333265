// The demo game's assets, drawn and synthesised from code: tiles, character sheets with their
// shadow, the window skin and cursors, the title picture, a picture, text icons, sound effects
// and looping music. The same call makes the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace demoassets {

// An image drawn in 0xAARRGGBB pixels, top row first.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    Canvas(int w, int h, std::uint32_t fill = 0);
    void Put(int x, int y, std::uint32_t argb);
    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    void Rect(int x, int y, int w, int h, std::uint32_t argb);
    void Ellipse(int cx, int cy, int rx, int ry, std::uint32_t argb);
    void Frame(int x, int y, int w, int h, std::uint32_t argb);
};

// One generated file: its path in the data folder and either an image or bytes.
struct Asset {
    std::string path;
    std::vector<std::uint8_t> bytes;  // sounds and music
    std::vector<Canvas> image;        // one canvas for an image, none for bytes
};

inline constexpr int kTileSize = 32;
inline constexpr int kSampleRate = 22050;

// Every asset of the demo, in a fixed order.
std::vector<Asset> MakeDemoAssets();

// A mono 16-bit WAVE file of the samples (-1..1).
std::vector<std::uint8_t> WaveFile(const std::vector<float>& samples, int rate);
// An Ogg Vorbis file of the samples with "LOOPSTART=" and "LOOPLENGTH=" comments (in samples).
std::vector<std::uint8_t> OggVorbisFile(const std::vector<float>& samples, int rate,
                                        std::int64_t loopStart, std::int64_t loopLength);

// Writes every asset under `folder` (images as PNG through the library's writer), each replacing
// a file of its name there (never written into, nor through a link: tools/common/ToolFiles.h).
// False, with `error` naming the file, when one cannot be written.
bool WriteDemoAssets(const std::string& folder, std::string* error);

}  // namespace demoassets
