// The move a device gives a graph stretched between whole pixels with the nearest texel, checked
// against the software renderer's stretched transfer: the texel the device samples at each pixel
// centre, the graph moved on by that much, is the one the transfer shows there, mirrored or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Main/DxMemImg.h"
#include "Main/Windows/DxDeviceTexelTie.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;

namespace {

TEST(DeviceTexelTieTest, AStretchBetweenWholePixelsSamplesTheTexelTheSoftwareTransferShows) {
    InitMemImgModule();
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    SetMemImgDrawBright(0xFFFFFF);
    // Graph size and drawn size along one axis: zooms that are not whole (137 % of 64 is 87.68,
    // drawn on 87; 41 rows of a 50-row cell), halves and quarters that put pixel edges on texel
    // edges, odd shrinks, a large enlargement and the largest reduced ratio the move still holds.
    struct Case {
        int graph, drawn;
    };
    const Case cases[] = {{64, 87}, {50, 41}, {33, 49}, {32, 48},   {32, 80},   {32, 16},
                          {7, 3},   {5, 11},  {3, 700}, {255, 254}, {200, 301}, {64, 64}};
    constexpr int kOrigin = 3;
    for (const Case& c : cases) {
        for (const bool mirrored : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.graph << " texels on " << c.drawn
                                              << (mirrored ? " pixels, mirrored" : " pixels"));
            memimg_test::ImageSet images;
            MEMIMG& source = *images.Make(c.graph, 1, 1);
            MEMIMG& dest = *images.Make(c.drawn + 2 * kOrigin, 1, 1);
            for (int t = 0; t < c.graph; ++t) memimg_test::WriteRaw(source, t, 0, 0x010000u + t);
            const RECT area{0, 0, dest.Width, 1};
            SetMemImgDrawArea(&area);
            const int from = mirrored ? kOrigin + c.drawn : kOrigin;
            const int to = mirrored ? kOrigin : kOrigin + c.drawn;
            const RECT r{from, 0, to, 1};
            DrawMemImgStretched(&dest, &source, &r, 0, nullptr);
            const double shift =
                SteppedTexelShift(static_cast<float>(from), static_cast<float>(to), c.graph);
            ASSERT_GE(shift, 0.0);
            ASSERT_LT(shift, 0.5);  // the rectangle's first pixel stays covered
            for (int i = 0; i < c.drawn; ++i) {
                // The device's graph runs from `from` + shift to `to` + shift; the centre of the
                // rectangle's pixel i samples the texel under it.
                const double centre = kOrigin + i + 0.5;
                const double along = (centre - (from + shift)) / (to - from) * c.graph;
                const int texel = static_cast<int>(std::floor(along));
                EXPECT_EQ(memimg_test::ReadRaw(dest, kOrigin + i, 0), 0x010000u + texel)
                    << "pixel " << i;
            }
        }
    }
}

TEST(DeviceTexelTieTest, AStretchOffWholePixelsIsNotMoved) {
    EXPECT_EQ(SteppedTexelShift(10.5f, 97.5f, 64), 0.0f);
    EXPECT_EQ(SteppedTexelShift(10.0f, 97.68f, 64), 0.0f);
    EXPECT_EQ(SteppedTexelShift(10.0f, 10.0f, 64), 0.0f);
}

}  // namespace
