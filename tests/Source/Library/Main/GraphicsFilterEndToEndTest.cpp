// The colour and alpha filters through the public front end on the software renderer: the
// arguments as a game passes them, decoded by the dispatcher, run by the bodies on a graph, equal
// the per-pixel references of the filters' formulas.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>

#include "FilterReference.h"
#include "FilterTestSupport.h"

using namespace velk_filter_test;
using velk_graph_test::GraphFixture;

namespace {

class FilterEndToEndTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        StartSoftware(32);
    }
};

constexpr float kPercentOf255 = 100.0f / 255.0f;

TEST_F(FilterEndToEndTest, RunImageFilterEqualsTheReferenceOfEachMode) {
    struct Case {
        const char* what;
        std::function<int(HandleValue)> run;
        std::function<std::uint32_t(std::uint32_t)> reference;
    };
    const std::uint32_t target = 0x80C04020u;
    // Colours as a game composes them, and the four floats each filter is to receive from them.
    static const std::uint32_t fillColor = ComposeScreenColor(250, 128, 3);
    static const std::uint32_t lowColor = ComposeScreenColor(10, 200, 77);
    static const float kFill[4] = {250 / 255.0f, 128 / 255.0f, 3 / 255.0f, 200 / 255.0f};
    static const float kLow[4] = {10 / 255.0f, 200 / 255.0f, 77 / 255.0f, 50 / 255.0f};
    static const float kHigh[4] = {250 / 255.0f, 128 / 255.0f, 3 / 255.0f, 220 / 255.0f};
    const Case cases[] = {
        {"Invert", [](HandleValue g) { return RunImageFilter(g, 6); },
         [](std::uint32_t w) { return filterref::Invert(w, false); }},
        {"Invert, premultiplied form", [](HandleValue g) { return RunImageFilter(g, 24); },
         [](std::uint32_t w) { return filterref::Invert(w, true); }},
        {"Hsb, relative hue", [](HandleValue g) { return RunImageFilter(g, 5, 0, 40, 100, -60); },
         [](std::uint32_t w) {
             return filterref::Hsb(w, 0, 40.0f, 100 * kPercentOf255, -60 * kPercentOf255, false);
         }},
        {"Hsb, absolute hue", [](HandleValue g) { return RunImageFilter(g, 5, 1, 200, -30, 0); },
         [](std::uint32_t w) {
             return filterref::Hsb(w, 1, 200.0f, -30 * kPercentOf255, 0.0f, false);
         }},
        {"Level", [](HandleValue g) { return RunImageFilter(g, 7, 20, 230, 150, 10, 240); },
         [](std::uint32_t w) { return filterref::Level(w, 20, 230, 1.5f, 10, 240, false); }},
        {"Replacement",
         [](HandleValue g) { return RunImageFilter(g, 10, 0xC0, 0x40, 0x20, 0x80, 1, 2, 3, 4); },
         [target](std::uint32_t w) {
             return filterref::Replacement(w, target, 0x04010203u, false);
         }},
        {"PremultipliedAlpha", [](HandleValue g) { return RunImageFilter(g, 11); },
         [](std::uint32_t w) { return filterref::Premultiply(w); }},
        {"InterpolatedAlpha", [](HandleValue g) { return RunImageFilter(g, 12); },
         [](std::uint32_t w) { return filterref::Interpolate(w); }},
        {"Mono", [](HandleValue g) { return RunImageFilter(g, 0, -90, 200); },
         [](std::uint32_t w) {
             return filterref::Mono(w, -90 * kPercentOf255, 200 * kPercentOf255);
         }},
        {"BrightClip below, filled",
         [](HandleValue g) { return RunImageFilter(g, 3, 2, 120, 1, int(fillColor), 200); },
         [](std::uint32_t w) { return filterref::BrightClip(w, w, 2, 120, true, kFill, false); }},
        {"BrightClip above, filled, premultiplied form",
         [](HandleValue g) { return RunImageFilter(g, 21, 5, 90, 1, int(fillColor), 200); },
         [](std::uint32_t w) { return filterref::BrightClip(w, w, 5, 90, true, kFill, true); }},
        {"BrightClip above, not filled, keeps the pixels",
         [](HandleValue g) { return RunImageFilter(g, 3, 5, 90, 0, int(fillColor), 200); },
         [](std::uint32_t w) { return filterref::BrightClip(w, w, 5, 90, false, kFill, false); }},
        {"BrightnessScale", [](HandleValue g) { return RunImageFilter(g, 4, 30, 210); },
         [](std::uint32_t w) { return filterref::BrightnessScale(w, 30, 210, false); }},
        {"BrightnessScale, premultiplied form",
         [](HandleValue g) { return RunImageFilter(g, 22, 30, 210); },
         [](std::uint32_t w) { return filterref::BrightnessScale(w, 30, 210, true); }},
        {"Hsb, premultiplied form",
         [](HandleValue g) { return RunImageFilter(g, 23, 0, -70, -40, 90); },
         [](std::uint32_t w) {
             return filterref::Hsb(w, 0, -70.0f, -40 * kPercentOf255, 90 * kPercentOf255, true);
         }},
        {"Level, premultiplied form",
         [](HandleValue g) { return RunImageFilter(g, 25, 40, 200, 60, 0, 255); },
         [](std::uint32_t w) { return filterref::Level(w, 40, 200, 0.6f, 0, 255, true); }},
        {"TwoColor",
         [](HandleValue g) {
             return RunImageFilter(g, 8, 100, int(lowColor), 50, int(fillColor), 220);
         },
         [](std::uint32_t w) { return filterref::TwoColor(w, 100, kLow, kHigh, false); }},
        {"TwoColor, premultiplied form",
         [](HandleValue g) {
             return RunImageFilter(g, 26, 100, int(lowColor), 50, int(fillColor), 220);
         },
         [](std::uint32_t w) { return filterref::TwoColor(w, 100, kLow, kHigh, true); }},
        {"Replacement, premultiplied form",
         [](HandleValue g) { return RunImageFilter(g, 28, 0xC0, 0x40, 0x20, 0x80, 1, 2, 3, 4); },
         [target](std::uint32_t w) {
             return filterref::Replacement(w, target, 0x04010203u, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pixels px = RandomPixels(23, 17, 5);
        px.at(3, 4) = target;
        px.at(20, 9) = target;
        const HandleValue g = MakeGraph(px);
        ASSERT_GE(g, 0);
        ASSERT_EQ(c.run(g), 0);
        const Pixels got = ReadGraph(g);
        for (int y = 0; y < px.h; ++y)
            for (int x = 0; x < px.w; ++x)
                ASSERT_EQ(got.at(x, y), c.reference(px.at(x, y))) << "pixel " << x << "," << y;
        DestroyGraph(g);
    }
}

}  // namespace

namespace {

// A graph-blend request as the dispatcher takes it (the blend-path ints are the RGBA selectors).
int BlendRequest(HandleValue source, HandleValue blend, HandleValue dest, int param, int type,
                 const RECT& r, int destX, int destY, const int selectors[4], ...) {
    va_list args;
    va_start(args, selectors);
    const int result = RunImageFilterBase(1, source, blend, dest, param, type, r.left, r.top,
                                          r.right, r.bottom, 0, 0, selectors, destX, destY, args);
    va_end(args);
    return result;
}

// The same with a blend position and the four blend-path ints of the request.
int BlendAt(HandleValue source, HandleValue blend, HandleValue dest, int param, int type, int x1,
            int y1, int x2, int y2, int blendX, int blendY, const int ints[4], int destX, int destY,
            ...) {
    va_list args;
    va_start(args, destY);
    const int result = RunImageFilterBase(1, source, blend, dest, param, type, x1, y1, x2, y2,
                                          blendX, blendY, ints, destX, destY, args);
    va_end(args);
    return result;
}

}  // namespace

// A rectangle of a source graph mixed with the same rectangle of a blend graph lands at the
// destination position, every pixel by the type's formula, and nothing else of the destination
// changes.
TEST_F(FilterEndToEndTest, GraphBlendMixesTheRectangleIntoTheDestination) {
    const Pixels src = RandomPixels(23, 17, 7);
    const Pixels blend = RandomPixels(23, 17, 8);
    const Pixels before = RandomPixels(19, 13, 9);
    const HandleValue s = MakeGraph(src), b = MakeGraph(blend);
    const RECT r{2, 3, 12, 9};
    const int none[4] = {0, 0, 0, 0};
    for (int type : {0, 2, 6, 11, 14, 15, 16, 17, 19, 31, 32, 33}) {
        for (int param : {0, 128, 255}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " param " << param);
            const HandleValue d = MakeGraph(before);
            ASSERT_EQ(BlendRequest(s, b, d, param, type, r, 5, 4, none), 0);
            const Pixels got = ReadGraph(d);
            const float ratio = static_cast<float>(param) / 255.0f;
            for (int y = 0; y < before.h; ++y)
                for (int x = 0; x < before.w; ++x) {
                    const int sx = x - 5 + r.left, sy = y - 4 + r.top;
                    const bool inside =
                        sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom;
                    const std::uint32_t want =
                        inside ? filterref::Blend(type, ratio, src.at(sx, sy), blend.at(sx, sy))
                               : before.at(x, y);
                    ASSERT_EQ(got.at(x, y), want) << "pixel " << x << "," << y;
                }
            DestroyGraph(d);
        }
    }
    // The select mix takes its four selectors from the request's arguments: here the blend
    // graph's colours under the source's alpha.
    const HandleValue d = MakeGraph(before);
    ASSERT_EQ(BlendRequest(s, b, d, 255, 1, r, 5, 4, none, 4, 5, 6, 3), 0);
    const Pixels got = ReadGraph(d);
    for (int y = 0; y < r.bottom - r.top; ++y)
        for (int x = 0; x < r.right - r.left; ++x)
            ASSERT_EQ(got.at(5 + x, 4 + y), (blend.at(r.left + x, r.top + y) & 0x00FFFFFFu) |
                                                (src.at(r.left + x, r.top + y) & 0xFF000000u))
                << "pixel " << x << "," << y;
}

namespace {

// A graph made as a blend image (one grey value a pixel) from an ARGB8 image.
HandleValue MakeBlendImageGraph(const Pixels& px) {
    BASEIMAGE image{};
    if (!NewBaseImageOf(px, &image)) return -1;
    LoadGraphParams params;
    InitLoadGraphParams(&params);
    params.Create.BlendImage = 1;
    const HandleValue graph =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    DisposeBaseImage(&image);
    return graph;
}

}  // namespace

// A blend image holds one grey value a pixel. The filters read it as that grey in every channel,
// alpha included, as the devices hold it (their blend textures take alpha from red): a graph
// blend through it mixes by those values, and a gradient map samples them, instead of reading
// transparent black.
TEST_F(FilterEndToEndTest, ABlendImageReadsAsItsGreyInEveryChannel) {
    Pixels ramp = Filled(23, 17, 0);
    for (int y = 0; y < ramp.h; ++y)
        for (int x = 0; x < ramp.w; ++x)
            ramp.at(x, y) = 0xFF000000u | static_cast<std::uint32_t>(x * 10 + y) * 0x010101u;
    Pixels grey = ramp;
    for (std::uint32_t& v : grey.p) v = (v & 0xFFu) * 0x01010101u;
    const HandleValue b = MakeBlendImageGraph(ramp);
    ASSERT_GT(b, 0);
    const Pixels read = ReadGraph(b);
    ASSERT_EQ(read.p, grey.p);

    const Pixels src = RandomPixels(23, 17, 7);
    const Pixels before = RandomPixels(19, 13, 9);
    const HandleValue s = MakeGraph(src);
    const RECT r{2, 3, 12, 9};
    const int none[4] = {0, 0, 0, 0};
    for (int type : {0, 2, 14, 17}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        const HandleValue d = MakeGraph(before);
        ASSERT_EQ(BlendRequest(s, b, d, 200, type, r, 5, 4, none), 0);
        const Pixels got = ReadGraph(d);
        for (int y = 0; y < r.bottom - r.top; ++y)
            for (int x = 0; x < r.right - r.left; ++x)
                ASSERT_EQ(got.at(5 + x, 4 + y),
                          filterref::Blend(type, 200.0f / 255.0f, src.at(r.left + x, r.top + y),
                                           grey.at(r.left + x, r.top + y)))
                    << "pixel " << x << "," << y;
        DestroyGraph(d);
    }
    // The select mix copies the blend image's grey into red and alpha.
    const HandleValue d = MakeGraph(before);
    ASSERT_EQ(BlendRequest(s, b, d, 255, 1, r, 5, 4, none, 4, 1, 2, 7), 0);
    const Pixels got = ReadGraph(d);
    for (int y = 0; y < r.bottom - r.top; ++y)
        for (int x = 0; x < r.right - r.left; ++x) {
            const std::uint32_t g = grey.at(r.left + x, r.top + y) & 0xFFu;
            ASSERT_EQ(got.at(5 + x, 4 + y),
                      g << 24 | g << 16 | (src.at(r.left + x, r.top + y) & 0xFFFFu))
                << "pixel " << x << "," << y;
        }

    // A gradient map through a one-row blend image takes its grey, alpha included.
    Pixels row = Filled(64, 1, 0);
    for (int x = 0; x < 64; ++x)
        row.at(x, 0) = 0xFF000000u | static_cast<std::uint32_t>(x * 4) * 0x010101u;
    const HandleValue gradient = MakeBlendImageGraph(row);
    const HandleValue g = MakeGraph(src);
    ASSERT_EQ(RunImageFilter(g, static_cast<int>(ImageFilterMode::GradientMap), gradient, 0), 0);
    const Pixels mapped = ReadGraph(g);
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) {
            const std::uint32_t w = src.at(x, y);
            const int lum = 2404 * Byte(w, 1) + 1224 * Byte(w, 2) + 466 * Byte(w, 0);
            const std::uint32_t v = static_cast<std::uint32_t>((lum >> 12) * 64 >> 8) * 4;
            ASSERT_EQ(mapped.at(x, y), v * 0x01010101u) << "pixel " << x << "," << y;
        }
}

// With the blend-position flag the blend graph is read from the blend position on, not from the
// source rectangle's own place, as the devices take it; a position moved by a clipped negative
// source corner moves with it.
TEST_F(FilterEndToEndTest, GraphBlendReadsTheBlendGraphAtTheBlendPosition) {
    const Pixels src = RandomPixels(23, 17, 7);
    const Pixels blend = RandomPixels(23, 17, 8);
    const Pixels before = RandomPixels(19, 13, 9);
    const HandleValue s = MakeGraph(src), b = MakeGraph(blend);
    const int atPosition[4] = {1, 0, 0, 0};
    struct Case {
        int x1, y1, x2, y2, blendX, blendY, destX, destY;
    };
    for (const Case& c : {Case{2, 3, 12, 9, 9, 7, 5, 4}, Case{-2, 1, 8, 6, 10, 6, 3, 2}}) {
        for (int type : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " from " << c.x1);
            const HandleValue d = MakeGraph(before);
            ASSERT_EQ(type == 0 ? BlendAt(s, b, d, 255, 0, c.x1, c.y1, c.x2, c.y2, c.blendX,
                                          c.blendY, atPosition, c.destX, c.destY)
                                : BlendAt(s, b, d, 255, 1, c.x1, c.y1, c.x2, c.y2, c.blendX,
                                          c.blendY, atPosition, c.destX, c.destY, 4, 5, 6, 3),
                      0);
            const Pixels got = ReadGraph(d);
            // What the clip leaves: the part from x = 0 on, moved right with the blend position.
            const int skip = c.x1 < 0 ? -c.x1 : 0;
            for (int y = 0; y < c.y2 - c.y1; ++y)
                for (int x = 0; x < c.x2 - c.x1 - skip; ++x) {
                    const std::uint32_t sp = src.at(c.x1 + skip + x, c.y1 + y);
                    const std::uint32_t bp = blend.at(c.blendX + skip + x, c.blendY + y);
                    const std::uint32_t want = type == 0 ? filterref::Blend(0, 1.0f, sp, bp)
                                                         : (bp & 0x00FFFFFFu) | (sp & 0xFF000000u);
                    ASSERT_EQ(got.at(c.destX + skip + x, c.destY + y), want)
                        << "pixel " << x << "," << y;
                }
            DestroyGraph(d);
        }
    }
}
