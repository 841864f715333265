// The colour-to-full-brightness table of the device back ends.
#include "Main/Windows/DxDeviceBrightness.h"

#include <algorithm>

namespace ZiDaz {

void ColorToMaxBrightness(int red, int green, int blue, int* outRed, int* outGreen, int* outBlue) {
    // Channels outside 0..255 are brought into it first: a negative one would leave a largest
    // channel of 0 to divide by.
    const int c[3] = {std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255)};
    int* out[3] = {outRed, outGreen, outBlue};
    const int top = std::max({c[0], c[1], c[2]});
    const int bottom = std::min({c[0], c[1], c[2]});
    if (top == bottom) {
        for (int* o : out) *o = 255;
        return;
    }
    const int s = (top - bottom) * 255 / top;
    for (int i = 0; i < 3; ++i) {
        if (c[i] == top) {
            *out[i] = 255;
        } else if (c[i] == bottom) {
            *out[i] = 255 - s;
        } else {
            const int t = (c[i] - bottom) * 255 / (top - bottom);
            *out[i] = 255 - s * (255 - t) / 255;
        }
    }
}

void MaxBrightnessVolumeTexel(int x, int y, int z, int* red, int* green, int* blue) {
    if (x < 8 && y < 8 && z < 8) {
        *red = *green = *blue = 255;
        return;
    }
    ColorToMaxBrightness(2 * x, 2 * y, 2 * z, red, green, blue);
}

}  // namespace ZiDaz
