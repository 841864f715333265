// The software image filters of a running library (software renderer, 640 x 480 at 32 bits over
// SDL's dummy video driver) on a 640 x 480 graph, against pixman on the same pixels:
//
//   Gauss at pixel widths 8, 16, 32     RunImageFilterToGraph into a second graph, the graph's
//   (strength 16.00)                    pixels read and written back included; pixman: the same
//                                       13, 29 or 61 taps as a separable convolution, one pass
//                                       along each axis (a 1-row, then a 1-column kernel) with
//                                       the edges padded
//   DownScale by 2, 4, 8                RunImageFilterToGraph; pixman: a box-filtered scale of
//                                       the image by 1/d (separable convolution, box sample)
//
// Compare each pair of times: the goal is the filter at least as fast as pixman.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "BenchLibrary.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace {

using namespace ZiDaz;

// Times the library's Gauss and DownScale filters and pixman's counterparts on one set of random
// pixels. main starts the library, then MakeInputs fills gPixels and the two graphs, and the
// benchmarks run after that because they read these globals. The filter benchmarks go from gSource
// to gDest, while the pixman ones wrap gPixels directly and write to buffers of their own.
// kStrength counts hundredths: GaussTaps divides it by 100 to get 16.00.
constexpr int kW = 640, kH = 480, kStrength = 1600;

std::vector<std::uint32_t> gPixels;
// A negative value means that a graph was not made; main tests both handles before it runs the
// benchmarks.
HandleValue gSource = -1, gDest = -1;

// The fixed seed gives the same pixels on every run, so times from separate runs stay comparable.
void MakeInputs() {
    std::mt19937 random(5);
    gPixels.resize(static_cast<std::size_t>(kW) * kH);
    for (auto& p : gPixels) p = random();
    BASEIMAGE image{};
    NewBaseImageArgb8(kW, kH, &image);
    // Rows are copied singly because Pitch, the byte step between the image's rows, need not equal
    // the 640 * 4 = 2560 bytes of a packed row in gPixels.
    for (int y = 0; y < kH; ++y)
        std::memcpy(
            static_cast<std::uint8_t*>(image.Pixels) + static_cast<std::ptrdiff_t>(y) * image.Pitch,
            gPixels.data() + static_cast<std::size_t>(y) * kW, kW * 4);
    gSource = CreateGraphFromBaseImage(&image);
    gDest = CreateGraphFromBaseImage(&image);
    DisposeBaseImage(&image);
}

void BM_Gauss_Filter(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (RunImageFilterToGraph(gSource, gDest, static_cast<int>(ImageFilterMode::Gauss), width,
                                  kStrength) != 0)
            state.SkipWithError("the filter failed");
    }
}
BENCHMARK(BM_Gauss_Filter)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

// The blur's effective taps: the centre at k0 and distances 2j-1 and 2j at half of k[j].
std::vector<pixman_fixed_t> GaussTaps(int width) {
    // Fills GaussKernel.Weights for this width and strength, so it must come before the reads
    // below.
    UpdateGaussKernel(width, static_cast<float>(kStrength) / 100.0f);
    // Width 8 gives n = 4 and reach = 6, so 2 * 6 + 1 = 13 taps; widths 16 and 32 give 29 and 61.
    const int n = width / 2, reach = 2 * (n - 1);
    std::vector<pixman_fixed_t> taps(static_cast<std::size_t>(2 * reach + 1));
    // pixman_fixed_t is 16.16 fixed point, where 65536 stands for 1.0; the cast drops what is left
    // of the fraction.
    taps[reach] = static_cast<pixman_fixed_t>(GaussKernel.Weights[0] * 65536.0f);
    for (int d = 1; d <= reach; ++d) {
        // (d + 1) / 2 pairs the distances: 1 and 2 share Weights[1], 3 and 4 share Weights[2],
        // each taking half. At width 8 the farthest distance, 6, reads Weights[3], which is index
        // n - 1.
        const auto v =
            static_cast<pixman_fixed_t>(GaussKernel.Weights[(d + 1) / 2] * 65536.0f / 2.0f);
        taps[reach - d] = taps[reach + d] = v;
    }
    return taps;
}

// Builds the parameter array pixman expects for a separable convolution: kernel width, kernel
// height, the phase bits of x and y, then the x taps and the y taps. With 13 taps that makes 4 +
// 13 + 1 = 18 values.
void ConvolveOneAxis(pixman_image_t* from, pixman_image_t* to,
                     const std::vector<pixman_fixed_t>& taps, bool horizontal) {
    std::vector<pixman_fixed_t> params;
    const int size = static_cast<int>(taps.size());
    params.push_back(pixman_int_to_fixed(horizontal ? size : 1));
    params.push_back(pixman_int_to_fixed(horizontal ? 1 : size));
    // Zero phase bits on both axes mean one set of taps per axis, enough here because source and
    // destination pixels line up one to one.
    params.push_back(0);
    params.push_back(0);
    // The x taps must precede the y taps; the idle axis gets a single tap of 1.0, which leaves it
    // unchanged.
    if (horizontal) {
        params.insert(params.end(), taps.begin(), taps.end());
        params.push_back(pixman_fixed_1);
    } else {
        params.push_back(pixman_fixed_1);
        params.insert(params.end(), taps.begin(), taps.end());
    }
    pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(),
                            static_cast<int>(params.size()));
    // Taps that reach past the border read the nearest edge pixel. Without this, pixman would take
    // transparent black there and the borders would fade.
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kW, kH);
}

void BM_Gauss_Pixman(benchmark::State& state) {
    const std::vector<pixman_fixed_t> taps = GaussTaps(static_cast<int>(state.range(0)));
    std::vector<std::uint32_t> middle(gPixels.size()), out(gPixels.size());
    // pixman uses the vectors' memory in place, so the vectors must outlive the images; the stride
    // is given in bytes.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, gPixels.data(), kW * 4);
    pixman_image_t* mid = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, middle.data(), kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, out.data(), kW * 4);
    for (auto _ : state) {
        // The column pass reads what the row pass wrote into middle, so the order of the two calls
        // matters.
        ConvolveOneAxis(src, mid, taps, true);
        ConvolveOneAxis(mid, dst, taps, false);
        benchmark::DoNotOptimize(out.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(mid);
    pixman_image_unref(dst);
}
BENCHMARK(BM_Gauss_Pixman)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_DownScale_Filter(benchmark::State& state) {
    const int d = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (RunImageFilterToGraph(gSource, gDest, static_cast<int>(ImageFilterMode::DownScale),
                                  d) != 0)
            state.SkipWithError("the filter failed");
    }
}
BENCHMARK(BM_DownScale_Filter)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_DownScale_Pixman(benchmark::State& state) {
    const int d = static_cast<int>(state.range(0));
    // 640 and 480 divide evenly by 2, 4 and 8, so no source column or row is left over; d = 8
    // gives 80 x 60.
    const int w = kW / d, h = kH / d;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, gPixels.data(), kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
    pixman_transform_t scale;
    // The transform maps destination coordinates to source coordinates, so shrinking by d takes a
    // scale of d, not 1/d. With d = 4, the destination pixel centre 10.5 lands on source position
    // 42.
    pixman_transform_init_scale(&scale, pixman_int_to_fixed(d), pixman_int_to_fixed(d));
    pixman_image_set_transform(src, &scale);
    int count = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &count, pixman_int_to_fixed(d), pixman_int_to_fixed(d), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
    // pixman_image_set_filter has taken its own copy, so the array that pixman allocated can go
    // before the loop.
    free(params);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::DoNotOptimize(out.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_DownScale_Pixman)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!StartBenchLibrary(kW, kH)) return 1;
    MakeInputs();
    if (gSource < 0 || gDest < 0) {
        std::fprintf(stderr, "the graphs could not be made\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EndLibrary();
    return 0;
}
