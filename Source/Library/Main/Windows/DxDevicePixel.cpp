// One pixel of a draw target read back from a graphics device.
#include "Main/Windows/DxDevicePixel.h"

#include <cstring>

namespace ZiDaz {

// Unpacks one pixel by one of two routes: a non-zero ChannelCount reads the channels in place,
// otherwise the whole pixel is loaded as one integer and split by DecomposeFormatColor. The
// colours start at 0, so a layout neither route accepts comes out as 0xFF000000.
std::uint32_t ReadDevicePixelXrgb(const COLORFORMAT& f, const void* pixel) {
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    int red = 0, green = 0, blue = 0;
    if (f.ChannelCount != 0) {
        const int bits = f.BitsPerChannel;
        const bool known = f.FloatFlag ? bits == 16 || bits == 32 : bits == 8 || bits == 16;
        auto channel = [&](int index) -> int {
            // A two-channel format thus reports blue as 255, and no bytes past its last channel
            // are read.
            if (index >= f.ChannelCount) return 255;
            if (!f.FloatFlag) {
                if (bits == 8) return p[index];
                std::uint16_t value;
                std::memcpy(&value, p + index * 2, 2);
                // Truncates: 32768 gives 127, and only 65535 gives 255.
                return static_cast<int>(std::uint32_t{value} * 255u / 65535u);
            }
            float value;
            if (bits == 16) {
                std::uint16_t half;
                std::memcpy(&half, p + index * 2, 2);
                value = HalfToFloat(half);
            } else {
                std::memcpy(&value, p + index * 4, 4);
            }
            // Written as a negation so that NaN also gives 0; converting NaN to int is undefined.
            if (!(value > 0.0f)) return 0;
            if (value >= 1.0f) return 255;
            return static_cast<int>(value * 255.0f);
        };
        if (known) {
            red = channel(0);
            green = channel(1);
            blue = channel(2);
        }
    } else if (f.BitsPerPixel == 16 || f.BitsPerPixel == 32) {
        std::uint32_t value = 0;
        // A 16-bit pixel fills two bytes; the rest stay zero from the initialiser.
        std::memcpy(&value, p, f.BitsPerPixel / 8);
        DecomposeFormatColor(&f, value, &red, &green, &blue, nullptr);
    }
    return 0xFF000000u | static_cast<std::uint32_t>(red) << 16 |
           static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue);
}

}  // namespace ZiDaz
