// The colour-to-full-brightness table that both device back ends fill their volume textures
// from: the colour of each texel, and the dark corner left white.
#include <gtest/gtest.h>

#include "Main/Windows/DxDeviceBrightness.h"

namespace ZiDaz {
namespace {

TEST(DeviceBrightness, FullBrightnessKeepsHueAndSaturation) {
    struct Case {
        int r, g, b;
        int er, eg, eb;
    };
    const Case cases[] = {
        {0, 0, 0, 255, 255, 255},
        {10, 10, 10, 255, 255, 255},
        {100, 100, 100, 255, 255, 255},
        {255, 0, 0, 255, 0, 0},
        {128, 64, 0, 255, 127, 0},
        {200, 100, 100, 255, 128, 128},  // two smallest channels tie
        {200, 200, 100, 255, 255, 128},  // two largest tie
        {0, 0, 254, 0, 0, 255},
        // The smallest channel is 255 less the truncated saturation, one step above a plain
        // scaling by 255 / 254 (which gives 2); the middle one likewise (not 127).
        {254, 127, 2, 255, 128, 3},
        {254, 126, 2, 255, 127, 3},
        {300, 0, 0, 255, 0, 0},
        // A negative channel counts as 0 instead of leaving a largest channel of 0 to divide by.
        {-5, 0, 0, 255, 255, 255},
        {-5, 0, 20, 0, 0, 255},
    };
    for (const Case& c : cases) {
        int r = -1, g = -1, b = -1;
        ColorToMaxBrightness(c.r, c.g, c.b, &r, &g, &b);
        EXPECT_EQ(r, c.er) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(g, c.eg) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(b, c.eb) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(DeviceBrightness, VolumeTexelsAreTheDoubledColourAtFullBrightnessButTheDarkCornerIsWhite) {
    struct Case {
        int x, y, z;
        int er, eg, eb;
    };
    const Case cases[] = {
        // Every channel below 16: white, though (14, 0, 0) has a hue.
        {7, 0, 0, 255, 255, 255},
        {0, 7, 3, 255, 255, 255},
        // One channel at 16: the hue shows.
        {8, 0, 0, 255, 0, 0},
        {0, 8, 7, 0, 255, 223},
        {127, 63, 1, 255, 127, 3},
        {127, 127, 127, 255, 255, 255},
    };
    for (const Case& c : cases) {
        int r = -1, g = -1, b = -1;
        MaxBrightnessVolumeTexel(c.x, c.y, c.z, &r, &g, &b);
        EXPECT_EQ(r, c.er) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(g, c.eg) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(b, c.eb) << c.x << "," << c.y << "," << c.z;
    }
}

}  // namespace
}  // namespace ZiDaz
