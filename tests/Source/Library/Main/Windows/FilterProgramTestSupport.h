// Shared by the interpreters of the Direct3D 9 and Direct3D 11 filter programs: the colour type
// and sampler the interpreters work in, the text helpers of their loaders, and the pixel words
// they compare with the software kernels (random inputs, texels, rounding, the worst channel).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Main/DxGraphicsFilterPixels.h"

namespace ZiDaz::filter_program_test {

using Vec = std::array<float, 4>;
using Sampler = std::function<Vec(float u, float v)>;

inline std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

inline int Component(char c) {
    return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
}

inline int Byte(float f) {
    return std::clamp(static_cast<int>(std::lround(f * 255.0f)), 0, 255);
}

// A pixel word (blue, green, red, alpha from the low end) as the sampler returns it.
inline Vec Texel(std::uint32_t w) {
    return Vec{((w >> 16) & 0xFF) / 255.0f, ((w >> 8) & 0xFF) / 255.0f, (w & 0xFF) / 255.0f,
               (w >> 24) / 255.0f};
}

inline std::uint32_t Word(const Vec& c) {
    return static_cast<std::uint32_t>(Byte(c[2]) | Byte(c[1]) << 8 | Byte(c[0]) << 16 |
                                      Byte(c[3]) << 24);
}

inline int Difference(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int s = 0; s < 32; s += 8)
        worst = std::max(
            worst, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
    return worst;
}

// Random pixels; straight colours, or premultiplied ones (no channel above its alpha).
inline std::vector<std::uint32_t> Pixels(int count, bool premultiplied, bool alpha, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i) {
        const int a = alpha ? static_cast<int>(rng() % 256) : 255;
        const int top = premultiplied ? a : 255;
        auto c = [&] { return static_cast<std::uint32_t>(rng() % (top + 1)); };
        out.push_back(c() | c() << 8 | c() << 16 | static_cast<std::uint32_t>(a) << 24);
    }
    return out;
}

inline FilterPixelView View(std::vector<std::uint32_t>& pixels) {
    return FilterPixelView{reinterpret_cast<std::uint8_t*>(pixels.data()),
                           static_cast<std::int32_t>(pixels.size() * 4)};
}

}  // namespace ZiDaz::filter_program_test
