// The probe's image part: a GIF and an ICO read through the library's own reader chain, whose
// last step is the platform reader over the Windows Imaging Component (the library reads neither
// format itself, so an image that comes back came through the component).
#include <cstdint>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxMemory.h"

std::string ProbeLibraryImage(const std::vector<std::uint8_t>& file, int width, int height) {
    using namespace ZiDaz;
    if (file.empty()) return "no fixture";
    StartWicImageReader();
    BASEIMAGE image{};
    const int result = ReadImageToBaseImage(nullptr, file.data(), file.size(), 1, 0, 0, 0, &image,
                                            nullptr, nullptr);
    std::string verdict;
    if (result != 0) {
        verdict = "refused";
    } else if (image.Width != width || image.Height != height) {
        verdict = "read, but " + std::to_string(image.Width) + "x" + std::to_string(image.Height);
    } else {
        // The fixtures are blue with a red first pixel, opaque; the reader hands over 32-bit BGRA.
        bool right = image.Format.BytesPerPixel == 4 && image.Pitch == width * 4;
        const auto* pixels = static_cast<const std::uint8_t*>(image.Pixels);
        for (int i = 0; right && i < width * height; ++i) {
            const std::uint8_t* p = pixels + i * 4;
            const bool red = i == 0;
            right = p[0] == (red ? 0 : 255) && p[1] == 0 && p[2] == (red ? 255 : 0) && p[3] == 255;
        }
        verdict = "read, " + std::to_string(width) + "x" + std::to_string(height) + ", " +
                  std::to_string(image.Format.BitsPerPixel) + "-bit" +
                  (right ? ", pixels right" : ", pixels differ");
    }
    if (result == 0 && image.Pixels != nullptr) FreeTrackedMemory(image.Pixels);
    EndWicImageReader();
    return verdict;
}
