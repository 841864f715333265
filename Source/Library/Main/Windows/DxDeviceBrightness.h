// The colour-to-full-brightness table that both device back ends keep as a volume texture for the
// toon materials: one filling serves both, so that a colour looks the same on either device.
#pragma once

namespace ZiDaz {

// The colour of the same hue and saturation at brightness 255 (integer arithmetic, divisions
// truncating): white for black and for greys; else the largest channel becomes 255, the smallest
// 255 - s with s = (max - min) x 255 / max, and the middle one 255 - s x (255 - t) / 255 with
// t = (mid - min) x 255 / (max - min). Channels are taken within 0..255 first.
void ColorToMaxBrightness(int red, int green, int blue, int* outRed, int* outGreen, int* outBlue);

// The edge of the volume in texels; texel (x, y, z) stands for the colour (2x, 2y, 2z).
constexpr int kMaxBrightnessVolumeEdge = 128;

// The colour texel (x, y, z) of the volume holds: the colour (2x, 2y, 2z) at full brightness, or
// white when all three channels lie below 16, too dark for a hue to be told.
void MaxBrightnessVolumeTexel(int x, int y, int z, int* red, int* green, int* blue);

}  // namespace ZiDaz
