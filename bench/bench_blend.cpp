// The colour filters and the graph blend in software against pixman's nearest operators, on a
// 640 x 480 32-bit graph:
//
//   Invert             SoftInvert                        pixman DIFFERENCE with solid white
//   Hsb                SoftHsb, absolute hue             pixman HSL_HUE with a solid colour
//   blend types        SoftBlendBasic at ratio 1, in     pixman's operator of the same name
//                      place (destination + blend ->     (blend image onto the destination)
//                      destination), the same memory
//                      traffic as pixman's composite
//   AddTranslucent     Add with a blend graph whose     pixman ADD of the same pixels
//                      alphas vary pixel by pixel (the
//                      weighted mix, no opaque runs)
//
// Each pair reports items per second; the ratio is ours / pixman's time.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphicsFilterPixels.h"

using namespace ZiDaz;

namespace {

// Times software colour filters and blend types against the pixman operators nearest to them. All
// benchmarks share one set of random images, built on first use, which the software side reaches
// through views and pixman through image objects over the same memory. Every benchmark writes into
// the shared destination and most also read it, so its pixels carry over from one pass and one
// benchmark to the next. The benchmarks are registered by code that runs before main, which lets a
// table supply the names and arguments.
constexpr int kW = 640;
constexpr int kH = 480;

// The pixman images and the views point straight into these vectors, so the vectors must keep
// their size and the struct must not be copied or moved once built.
struct Images {
    std::vector<std::uint32_t> source, blend, dest, translucent;
    pixman_image_t* pBlend = nullptr;
    pixman_image_t* pTranslucent = nullptr;
    pixman_image_t* pDest = nullptr;
    Images() : source(kW * kH), blend(kW * kH), dest(kW * kH), translucent(kW * kH) {
        // This program starts no library, so the base-image module is set up here unless that has
        // already been done.
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
        std::mt19937 rng(7);
        for (auto& p : source) p = rng();
        for (auto& p : blend) p = rng();
        for (auto& p : dest) p = rng();
        // pixman's operators take premultiplied pixels: keep colours within alpha for it.
        for (auto& p : translucent) p = rng();
        // Full alpha makes every colour a valid premultiplied one: 0x12F03344 has red above its
        // alpha, while 0xFFF03344 does not.
        for (auto& p : blend) p |= 0xFF000000u;
        pBlend = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, blend.data(), kW * 4);
        pTranslucent =
            pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, translucent.data(), kW * 4);
        pDest = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dest.data(), kW * 4);
    }
    FilterPixelView View(std::vector<std::uint32_t>& v) {
        // The second value is the row pitch, 640 x 4 = 2560 bytes, the same as the stride given to
        // pixman.
        return FilterPixelView{reinterpret_cast<std::uint8_t*>(v.data()), kW * 4};
    }
};

Images& Shared() {
    static Images images;
    return images;
}

void Done(benchmark::State& state) {
    // Counts pixels, 307,200 a pass, in every benchmark here, so items per second compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void OursInvert(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        SoftInvert(im.View(im.source), im.View(im.dest), kW, kH, 0);
        benchmark::ClobberMemory();
    }
    Done(state);
}

void PixmanInvert(benchmark::State& state) {
    Images& im = Shared();
    // For an opaque pixel the difference from white is the inverse: a channel of 0x30 becomes 0xFF
    // - 0x30 = 0xCF. pixman colours have 16-bit channels, so 0xFFFF is full.
    pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&white);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_DIFFERENCE, solid, nullptr, im.pDest, 0, 0, 0, 0, 0, 0,
                                 kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(solid);
    Done(state);
}

void OursHsb(benchmark::State& state) {
    Images& im = Shared();
    // Prepared once outside the loop, so only the work on the pixels is timed.
    const HsbSetup setup = PrepareHsb(1, 120, 0, 0);
    for (auto _ : state) {
        SoftHsb(im.View(im.source), im.View(im.dest), kW, kH, 1, setup, 0);
        benchmark::ClobberMemory();
    }
    Done(state);
}

void PixmanHsb(benchmark::State& state) {
    Images& im = Shared();
    // Pure green has a hue of 120 degrees, the hue given to PrepareHsb. The operator takes only
    // the hue from it and keeps the saturation and luminosity of the destination.
    pixman_color_t green{0, 0xFFFF, 0, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&green);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_HSL_HUE, solid, nullptr, im.pDest, 0, 0, 0, 0, 0, 0, kW,
                                 kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(solid);
    Done(state);
}

struct BlendPair {
    const char* name;
    int type;
    pixman_op_t op;
};

// Each row ties a SoftBlendBasic type number to a pixman operator, and its name goes into both
// benchmark names. A new row is registered for both sides with no further change.
const BlendPair kPairs[] = {
    {"Multiple", 2, PIXMAN_OP_MULTIPLY},
    {"Difference", 3, PIXMAN_OP_DIFFERENCE},
    {"Add", 4, PIXMAN_OP_ADD},
    {"Screen", 5, PIXMAN_OP_SCREEN},
    {"Overlay", 6, PIXMAN_OP_OVERLAY},
    {"Dodge", 7, PIXMAN_OP_COLOR_DODGE},
    {"Burn", 8, PIXMAN_OP_COLOR_BURN},
    {"Darken", 9, PIXMAN_OP_DARKEN},
    {"Lighten", 10, PIXMAN_OP_LIGHTEN},
    {"SoftLight", 11, PIXMAN_OP_SOFT_LIGHT},
    {"HardLight", 12, PIXMAN_OP_HARD_LIGHT},
    {"Exclusion", 13, PIXMAN_OP_EXCLUSION},
};

void OursBlend(benchmark::State& state, int type) {
    Images& im = Shared();
    for (auto _ : state) {
        // The destination view is both the first input and the output, so the result of one pass
        // is the input of the next, as with pixman's composite.
        SoftBlendBasic(type, 1.0f, im.View(im.dest), im.View(im.blend), im.View(im.dest), kW, kH);
        benchmark::ClobberMemory();
    }
    Done(state);
}

void OursAddTranslucent(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        // Type 4 is Add in kPairs, so this differs from BlendAdd only in the blend image.
        SoftBlendBasic(4, 1.0f, im.View(im.dest), im.View(im.translucent), im.View(im.dest), kW,
                       kH);
        benchmark::ClobberMemory();
    }
    Done(state);
}

void PixmanAddTranslucent(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_ADD, im.pTranslucent, nullptr, im.pDest, 0, 0, 0, 0, 0,
                                 0, kW, kH);
        benchmark::ClobberMemory();
    }
    Done(state);
}

void PixmanBlend(benchmark::State& state, pixman_op_t op) {
    Images& im = Shared();
    for (auto _ : state) {
        pixman_image_composite32(op, im.pBlend, nullptr, im.pDest, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    Done(state);
}

// The constant exists for its initialiser, which registers the benchmarks during static
// initialisation, before main looks for them. The trailing arguments of RegisterBenchmark are
// passed on to the function after the state. The twelve pairs give 24 benchmarks, named like
// BlendAdd/ours and BlendAdd/pixman, and the three other pairs bring the total to 30.
const int kRegistered = [] {
    benchmark::RegisterBenchmark("Invert/ours", OursInvert);
    benchmark::RegisterBenchmark("Invert/pixman", PixmanInvert);
    benchmark::RegisterBenchmark("Hsb/ours", OursHsb);
    benchmark::RegisterBenchmark("Hsb/pixman", PixmanHsb);
    for (const BlendPair& pair : kPairs) {
        benchmark::RegisterBenchmark((std::string("Blend") + pair.name + "/ours").c_str(),
                                     OursBlend, pair.type);
        benchmark::RegisterBenchmark((std::string("Blend") + pair.name + "/pixman").c_str(),
                                     PixmanBlend, pair.op);
    }
    benchmark::RegisterBenchmark("AddTranslucent/ours", OursAddTranslucent);
    benchmark::RegisterBenchmark("AddTranslucent/pixman", PixmanAddTranslucent);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
