// The variant sweep shared by the transfer tests: every colour depth, kind of source, blend mode,
// blend parameter that matters, bright colour, blend image and transparency setting, each with a
// scene of seeded random images, and the comparison of a drawn destination with the reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Main/DxMemImg.h"
#if defined(__SSE2__) && defined(__x86_64__)
#include "Main/DxMemImgRows.h"
#endif
#include "Source/Library/Main/MemImgReference.h"
#include "Source/Library/Main/MemImgTestSupport.h"

namespace memimg_cases {

using memimg_test::ReadRaw;
using memimg_test::WriteRaw;
using ZiDaz::MEMIMG;

// Wide enough for the wide row loops to run on every variant.
constexpr int kSrcW = 19, kSrcH = 5, kDstW = 29, kDstH = 11;
constexpr int kBorderPosition = 64;
constexpr int kBorderRange = 127;
constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11};
constexpr int kParams[] = {0, 1, 128, 254, 255};
constexpr std::uint32_t kBrights[] = {0xFFFFFF, 0xAAFFFFFF, 0x00FE80C0, 0x000000};
// Transparency: off, on, asked for but the source does not use its transparent colour.
enum Transparency { kTransOff, kTransOn, kTransUnused };

struct Case {
    int colorType;
    int kind;
    int mode;
    int param;
    std::uint32_t bright;
    bool blend;
    Transparency trans;

    std::string Describe() const {
        std::ostringstream s;
        s << "type " << colorType << " kind " << kind << " mode " << mode << " param " << param
          << " bright 0x" << std::hex << bright << std::dec << " blend " << blend << " trans "
          << trans;
        return s.str();
    }
};

// Source, destination and blend image (a little larger than the source) of one case.
struct Scene {
    MEMIMG source{};
    MEMIMG dest{};
    MEMIMG blend{};
    std::vector<std::uint32_t> destStart;
    std::vector<std::uint32_t> palette;

    Scene(const Case& c, std::uint32_t seed, int dstW = kDstW, int dstH = kDstH) {
        std::mt19937 rng(seed);
        memimg_test::MakeRandomImage(source, kSrcW, kSrcH, c.colorType, c.kind == 1, c.kind == 2,
                                     rng);
        memimg_test::MakeRandomImage(dest, dstW, dstH, c.colorType, 0, 0, rng);
        memimg_test::MakeRandomImage(blend, kSrcW + 1, kSrcH + 1, 2, 0, 0, rng);
        // Make the transparent colour common: a quarter of the source's pixels carry it.
        const std::uint32_t key = ReadRaw(source, 1, 1);
        source.Shared->TransColor = key;
        for (int y = 0; y < kSrcH; ++y) {
            for (int x = 0; x < kSrcW; ++x) {
                if (rng() % 4 == 0) WriteRaw(source, x, y, key);
            }
        }
        source.Shared->UseTransColor = c.trans == kTransUnused ? 0 : 1;
        destStart = memimg_test::Snapshot(dest);
        palette = memimg_test::PaletteOf(source);
    }
    ~Scene() {
        ZiDaz::ReleaseMemImg(&source);
        ZiDaz::ReleaseMemImg(&dest);
        ZiDaz::ReleaseMemImg(&blend);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    void ResetDest() {
        for (int y = 0; y < dest.Height; ++y) {
            for (int x = 0; x < dest.Width; ++x) {
                WriteRaw(dest, x, y, destStart[y * dest.Width + x]);
            }
        }
    }
};

// Sets the draw area, blend mode, parameter and bright colour of a case.
inline void UseDrawState(const Case& c, const RECT& area) {
    ZiDaz::SetMemImgDrawArea(&area);
    ZiDaz::SetMemImgBlendMode(c.mode, c.param);
    ZiDaz::SetMemImgDrawBright(c.bright);
}

inline memimg_ref::Draw DrawOf(const Case& c, const Scene& scene, bool alphaCopiesWhole) {
    return memimg_ref::Draw{c.colorType,
                            c.kind,
                            c.mode,
                            c.param,
                            c.bright,
                            c.blend,
                            c.trans == kTransOn,
                            scene.source.Shared->TransColor,
                            alphaCopiesWhole};
}

// Compares the destination with the reference: a destination pixel for which sourceOf gives a
// source position inside the draw area takes the reference blend, every other keeps its value.
inline ::testing::AssertionResult MatchesReference(
    const Scene& scene, const memimg_ref::Draw& draw, const RECT& area,
    const std::function<bool(int, int, int*, int*)>& sourceOf) {
    for (int y = 0; y < scene.dest.Height; ++y) {
        for (int x = 0; x < scene.dest.Width; ++x) {
            std::uint32_t expected = scene.destStart[y * scene.dest.Width + x];
            int sx, sy;
            if (x >= area.left && x < area.right && y >= area.top && y < area.bottom &&
                sourceOf(x, y, &sx, &sy)) {
                const std::uint32_t q = memimg_ref::BlendWeight(
                    kBorderPosition, kBorderRange, static_cast<int>(ReadRaw(scene.blend, sx, sy)));
                expected = memimg_ref::BlendPixel(draw, ReadRaw(scene.source, sx, sy),
                                                  scene.palette.data(), q, expected);
            }
            const std::uint32_t actual = ReadRaw(scene.dest, x, y);
            if (actual != expected) {
                std::ostringstream text;
                text << "pixel (" << x << ", " << y << "): 0x" << std::hex << actual
                     << ", expected 0x" << expected;
                return ::testing::AssertionFailure() << text.str();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int ct = 0; ct < 2; ++ct) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int mode : kModes) {
                for (int param : kParams) {
                    for (std::uint32_t bright : kBrights) {
                        for (int blend = 0; blend < 2; ++blend) {
                            for (int trans = 0; trans < 3; ++trans) {
                                cases.push_back(Case{ct, kind, mode, param, bright, blend != 0,
                                                     static_cast<Transparency>(trans)});
                            }
                        }
                    }
                }
            }
        }
    }
    return cases;
}

// Draws whose rows run on past the 256 pixels that a walker gathers into one run for a wide row
// loop, with AVX-512 in use and set aside, in the modes and settings that have wide loops. The
// source holds a row of keyed pixels and, as an alpha source, a row of clear and a row of opaque
// ones, so whole blocks of a wide loop meet each. draw(dest, source, transparent) draws a
// kLongSrcW x kLongSrcH source enlarged onto a kLongDstW x kLongDstH destination; the source pixel
// each destination pixel takes is found first by drawing a palette source of numbered entries,
// which no wide loop reads.
constexpr int kLongSrcW = 23, kLongSrcH = 7, kLongDstW = 520, kLongDstH = 160;

inline void ExpectLongRowsMatchReference(
    const std::function<void(MEMIMG* dest, MEMIMG* source, int transparent)>& draw) {
    const RECT area{3, 2, kLongDstW - 2, kLongDstH - 3};
    std::mt19937 rng(41);
    MEMIMG numbered{}, map{};
    memimg_test::MakeRandomImage(numbered, kLongSrcW, kLongSrcH, 1, 1, 0, rng);
    memimg_test::MakeRandomImage(map, kLongDstW, kLongDstH, 1, 0, 0, rng);
    auto* entries = static_cast<std::uint32_t*>(numbered.Shared->PaletteTable);
    for (int i = 0; i < 256; ++i) entries[i] = 0x80000000u | static_cast<std::uint32_t>(i);
    for (int y = 0; y < kLongSrcH; ++y) {
        for (int x = 0; x < kLongSrcW; ++x) WriteRaw(numbered, x, y, y * kLongSrcW + x);
    }
    for (int y = 0; y < kLongDstH; ++y) {
        for (int x = 0; x < kLongDstW; ++x) WriteRaw(map, x, y, 0);
    }
    ZiDaz::SetMemImgDrawArea(&area);
    ZiDaz::SetMemImgBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    ZiDaz::SetMemImgDrawBright(0xFFFFFF);
    draw(&map, &numbered, 0);
    int longest = 0;
    for (int y = 0; y < kLongDstH; ++y) {
        int run = 0;
        for (int x = 0; x < kLongDstW; ++x) run += static_cast<int>(ReadRaw(map, x, y) >> 31);
        longest = std::max(longest, run);
    }
    ASSERT_GT(longest, 256 + 16);

    struct Setting {
        int mode, param;
    };
    const Setting settings[] = {
        {ZiDaz::DX_BLEND_NONE, 255}, {ZiDaz::DX_BLEND_ALPHA, 128}, {ZiDaz::DX_BLEND_ADD, 200}};
    for (bool avx512 : {true, false}) {
#if defined(__SSE2__) && defined(__x86_64__)
        ZiDaz::memimg::AllowAvx512(avx512);
#endif
        for (int ct = 0; ct < 2; ++ct) {
            for (int kind : {memimg_ref::kPlain, memimg_ref::kAlpha}) {
                MEMIMG source{}, dest{};
                memimg_test::MakeRandomImage(source, kLongSrcW, kLongSrcH, ct, 0,
                                             kind == memimg_ref::kAlpha, rng);
                memimg_test::MakeRandomImage(dest, kLongDstW, kLongDstH, ct, 0, 0, rng);
                const std::uint32_t key = ReadRaw(source, 1, 1);
                source.Shared->TransColor = key;
                const std::uint32_t alpha = ct == 1 ? 0xFF000000u : 0xFF0000u;
                for (int x = 0; x < kLongSrcW; ++x) {
                    WriteRaw(source, x, 2, key);
                    WriteRaw(source, x, 3, ReadRaw(source, x, 3) & ~alpha);
                    WriteRaw(source, x, 4, ReadRaw(source, x, 4) | alpha);
                }
                const std::vector<std::uint32_t> start = memimg_test::Snapshot(dest);
                for (const Setting& s : settings) {
                    for (std::uint32_t bright : {0xFFFFFFu, 0x00FE80C0u}) {
                        for (int trans : {0, 1}) {
                            for (int y = 0; y < kLongDstH; ++y) {
                                for (int x = 0; x < kLongDstW; ++x) {
                                    WriteRaw(dest, x, y, start[y * kLongDstW + x]);
                                }
                            }
                            ZiDaz::SetMemImgDrawArea(&area);
                            ZiDaz::SetMemImgBlendMode(s.mode, s.param);
                            ZiDaz::SetMemImgDrawBright(bright);
                            draw(&dest, &source, trans);
                            const memimg_ref::Draw ref{ct,    kind,       s.mode, s.param, bright,
                                                       false, trans != 0, key,    false};
                            for (int y = 0; y < kLongDstH; ++y) {
                                for (int x = 0; x < kLongDstW; ++x) {
                                    std::uint32_t expected = start[y * kLongDstW + x];
                                    const std::uint32_t m = ReadRaw(map, x, y);
                                    if ((m >> 31) != 0) {
                                        const int i = static_cast<int>(m & 0xFF);
                                        expected = memimg_ref::BlendPixel(
                                            ref, ReadRaw(source, i % kLongSrcW, i / kLongSrcW),
                                            nullptr, 0, expected);
                                    }
                                    ASSERT_EQ(ReadRaw(dest, x, y), expected)
                                        << "pixel (" << x << ", " << y << ") type " << ct
                                        << " kind " << kind << " mode " << s.mode << " bright "
                                        << std::hex << bright << std::dec << " trans " << trans
                                        << (avx512 ? "" : ", AVX-512 set aside");
                                }
                            }
                        }
                    }
                }
                ZiDaz::ReleaseMemImg(&source);
                ZiDaz::ReleaseMemImg(&dest);
            }
        }
    }
#if defined(__SSE2__) && defined(__x86_64__)
    ZiDaz::memimg::AllowAvx512(true);
#endif
    ZiDaz::ReleaseMemImg(&numbered);
    ZiDaz::ReleaseMemImg(&map);
}

}  // namespace memimg_cases
