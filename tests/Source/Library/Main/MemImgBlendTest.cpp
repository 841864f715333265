// Worked examples of the blending rules, the plain transfer's placement and clipping, and the
// stretched transfer's stepping and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "Main/DxMemImg.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using memimg_test::ReadRaw;
using memimg_test::WriteRaw;

namespace {

enum Kind { kPlain, kPalette, kAlpha };

class MemImgBlendTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitMemImgModule(); }
    void SetUp() override {
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        SetMemImgDrawBright(0xFFFFFF);
        BuildMemImgBlendImageTable(128, 255);  // identity: blend byte v weighs v
    }
    void TearDown() override {
        for (auto& m : images_) ReleaseMemImg(m.get());
    }
    MEMIMG* Image(int w, int h, int colorType, int palette = 0, int alpha = 0) {
        auto* m = new MEMIMG{};
        SetupMemImg(m, w, h, -1, 0, colorType, palette, alpha, 0, nullptr);
        images_.emplace_back(m);
        return m;
    }
    // One source pixel drawn onto one destination pixel by the plain transfer.
    std::uint32_t Blend1(int colorType, Kind kind, std::uint32_t src, std::uint32_t dst,
                         int trans = 0, int blendByte = -1) {
        MEMIMG* s = Image(1, 1, colorType, kind == kPalette, kind == kAlpha);
        MEMIMG* d = Image(1, 1, colorType);
        MEMIMG* b = Image(1, 1, 2);
        WriteRaw(*s, 0, 0, src);
        WriteRaw(*d, 0, 0, dst);
        WriteRaw(*b, 0, 0, static_cast<std::uint32_t>(blendByte < 0 ? 0 : blendByte));
        const RECT area{0, 0, 1, 1};
        SetMemImgDrawArea(&area);
        DrawMemImg(d, s, 0, 0, trans, blendByte < 0 ? nullptr : b);
        return ReadRaw(*d, 0, 0);
    }
    std::vector<std::unique_ptr<MEMIMG>> images_;
};

TEST_F(MemImgBlendTest, WorkedExamplesOfTheBlendingRules) {
    SetMemImgBlendMode(DX_BLEND_ALPHA, 128);
    EXPECT_EQ(Blend1(1, kPlain, 0xFFFFFF, 0), 0x7F7F7Fu);
    EXPECT_EQ(Blend1(0, kPlain, 31u << 11, 0) >> 11, 15u);
    EXPECT_EQ(Blend1(0, kPlain, 0, 31u << 11) >> 11, 16u);  // truncation toward the destination

    SetMemImgBlendMode(DX_BLEND_ALPHA, 200);
    EXPECT_EQ(Blend1(1, kAlpha, 0xFF0000FF, 0, 1) & 0xFF, 199u);  // alpha 255 dropped
    EXPECT_EQ(Blend1(1, kAlpha, 0xFF0000FF, 0, 0) & 0xFF, 198u);  // weighs 255 / 256

    SetMemImgBlendMode(DX_BLEND_ADD, 255);
    EXPECT_EQ(Blend1(1, kPlain, 0x80, 0xA0), 0x1FFu);  // blue saturates, its carry sets green
    EXPECT_EQ(Blend1(0, kPlain, 0x0821, 0x0821), 0x0822u);

    SetMemImgBlendMode(DX_BLEND_SUBTRACT, 255);
    EXPECT_EQ(Blend1(1, kPlain, 0, 0xFF123456), 0x00133556u);
    EXPECT_EQ(Blend1(0, kPlain, 0, 0xFFFF), 0xFFDFu);

    SetMemImgBlendMode(DX_BLEND_MULTIPLY, 0);
    EXPECT_EQ(Blend1(1, kPlain, 0xFFFFFF, 0xFFFFFF), 0xFEFEFEu);
    EXPECT_EQ(Blend1(0, kPlain, 0xFFFF, 0xFFFF), 0xF7DEu);
    EXPECT_EQ(Blend1(1, kPlain, 0xFFFFFF, 0xFFFFFF, 0, 0), 0u);  // blend weight 0: black

    SetMemImgBlendMode(DX_BLEND_INVERT_SOURCE, 255);
    EXPECT_EQ(Blend1(1, kPlain, 0, 0), 0xFEFEFEu);
    SetMemImgBlendMode(DX_BLEND_INVERT_SOURCE, 0);
    EXPECT_EQ(Blend1(1, kPlain, 0, 0x123456), 0x123456u);

    SetMemImgBlendMode(DX_BLEND_MULTIPLY_ALPHA, 255);
    EXPECT_EQ(Blend1(1, kPlain, 0x80, 0x80), 0x40u);

    SetMemImgBlendMode(DX_BLEND_NONE, 0);
    SetMemImgDrawBright(0x808080);
    EXPECT_EQ(Blend1(1, kPlain, 0x11FFFFFF, 0xAA000000), 0xAA808080u);
    SetMemImgDrawBright(0xFFFFFF);
    EXPECT_EQ(Blend1(1, kPlain, 0x11FFFFFF, 0xAA000000), 0x11FFFFFFu);

    // Blend weights never pass the source through unchanged.
    EXPECT_EQ(Blend1(1, kPlain, 0xFF, 0, 0, 128), 127u);
    EXPECT_EQ(Blend1(1, kPlain, 0xFF, 0, 0, 255), 254u);

    // Alpha sources under DX_BLEND_NONE: copied whole without transparency, mixed with it.
    EXPECT_EQ(Blend1(1, kAlpha, 0x80FF0000, 0x00000000, 0), 0x80FF0000u);
    EXPECT_EQ(Blend1(1, kAlpha, 0x80FF0000, 0x00000000, 1), 0x007F0000u);
    SetMemImgBlendMode(DX_BLEND_MULTIPLY, 0);
    EXPECT_EQ(Blend1(1, kAlpha, 0x00FFFFFF, 0x00808080, 1), 0x00808080u);
    EXPECT_EQ(Blend1(1, kAlpha, 0x00FFFFFF, 0x00808080, 0), 0u);

    // E1: alpha before the tint on 16-bit add.
    SetMemImgBlendMode(DX_BLEND_ADD, 255);
    SetMemImgDrawBright(0xFFFF80);
    EXPECT_EQ(Blend1(0, kAlpha, (200u << 16) | 3, 0, 1) & 0x1F, 1u);
    // E2: finer green on 16-bit multiply-alpha.
    SetMemImgBlendMode(DX_BLEND_MULTIPLY_ALPHA, 255);
    SetMemImgDrawBright(0xFFFFFF);
    EXPECT_EQ((Blend1(0, kAlpha, (200u << 16) | (7u << 5), 10u << 5, 1) >> 5) & 0x3F, 3u);
}

TEST_F(MemImgBlendTest, TransparentColourComparesTheRawValue) {
    // 32-bit plain: all 32 bits must match; a source that does not use its key draws it.
    for (const auto& [src, useKey, drawn] :
         {std::tuple{0x00123456u, 1u, false}, std::tuple{0xFF123456u, 1u, true},
          std::tuple{0x00123456u, 0u, true}}) {
        MEMIMG* s = Image(1, 1, 1);
        MEMIMG* d = Image(1, 1, 1);
        s->Shared->TransColor = 0x00123456;
        s->Shared->UseTransColor = useKey;
        WriteRaw(*s, 0, 0, src);
        WriteRaw(*d, 0, 0, 7);
        const RECT area{0, 0, 1, 1};
        SetMemImgDrawArea(&area);
        DrawMemImg(d, s, 0, 0, 1, nullptr);
        EXPECT_EQ(ReadRaw(*d, 0, 0), drawn ? src : 7u) << std::hex << src;
    }
}

TEST_F(MemImgBlendTest, PlainTransferPlacesAndClips) {
    // Source pixel (i, j) holds 100 + 10 j + i; the destination starts at 0.
    MEMIMG* src = Image(4, 3, 1);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 4; ++i) WriteRaw(*src, i, j, 100 + 10 * j + i);
    }
    struct Row {
        RECT area;
        int x, y;
        std::vector<std::tuple<int, int, std::uint32_t>> changed;
    };
    const Row rows[] = {
        {{0, 0, 8, 6}, 1, 1, {}},  // filled in below: the whole source at (1, 1)
        {{0, 0, 8, 6}, -2, -1, {{0, 0, 112}, {1, 0, 113}, {0, 1, 122}, {1, 1, 123}}},
        {{2, 2, 5, 4},
         1,
         1,
         {{2, 2, 111}, {3, 2, 112}, {4, 2, 113}, {2, 3, 121}, {3, 3, 122}, {4, 3, 123}}},
        {{0, 0, 8, 6}, 8, 0, {}},
    };
    for (int r = 0; r < 4; ++r) {
        MEMIMG* dst = Image(8, 6, 1);
        FillMemImgRect(dst, nullptr, 0);
        SetMemImgDrawArea(&rows[r].area);
        DrawMemImg(dst, src, rows[r].x, rows[r].y, 0, nullptr);
        std::vector<std::uint32_t> expected(48, 0);
        if (r == 0) {
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 4; ++i) expected[(j + 1) * 8 + i + 1] = 100 + 10 * j + i;
            }
        }
        for (const auto& [x, y, v] : rows[r].changed) expected[y * 8 + x] = v;
        EXPECT_EQ(memimg_test::Snapshot(*dst), expected) << "row " << r;
    }
}

// Source columns that a one-row stretch shows, left to right, for a source w wide drawn into
// [left, right) (reversed for a mirror), with the draw area from areaLeft to areaRight.
std::vector<int> StretchColumns(int w, int left, int right, int areaLeft = 0,
                                int areaRight = 4096) {
    MEMIMG src{}, dst{};
    SetupMemImg(&src, w, 1, -1, 0, 1, 0, 0, 0, nullptr);
    const int dstW = std::max(left, right) + 1;
    SetupMemImg(&dst, dstW, 1, -1, 0, 1, 0, 0, 0, nullptr);
    for (int i = 0; i < w; ++i) WriteRaw(src, i, 0, static_cast<std::uint32_t>(i));
    FillMemImgRect(&dst, nullptr, 0xFFFFFFFF);
    const RECT area{areaLeft, 0, std::min(areaRight, dstW), 1};
    SetMemImgDrawArea(&area);
    const RECT r{left, 0, right, 1};
    DrawMemImgStretched(&dst, &src, &r, 0, nullptr);
    std::vector<int> out;
    for (int x = 0; x < dstW; ++x) {
        const std::uint32_t v = ReadRaw(dst, x, 0);
        if (v != 0xFFFFFFFF) out.push_back(static_cast<int>(v));
    }
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
    return out;
}

TEST_F(MemImgBlendTest, StretchSteppingExamples) {
    EXPECT_EQ(StretchColumns(3, 0, 7), (std::vector<int>{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(StretchColumns(3, 7, 0), (std::vector<int>{2, 2, 2, 1, 1, 0, 0}));
    EXPECT_EQ(StretchColumns(5, 0, 2), (std::vector<int>{0, 2}));
    EXPECT_EQ(StretchColumns(4, 0, 8), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(StretchColumns(4, 4, 0), (std::vector<int>{3, 2, 1, 0}));  // mirror, own size
    EXPECT_EQ(StretchColumns(1, 0, 5), (std::vector<int>(5, 0)));
    EXPECT_EQ(StretchColumns(6, 0, 1), (std::vector<int>{0}));
    EXPECT_EQ(StretchColumns(6, 1, 0), (std::vector<int>{5}));
    EXPECT_TRUE(StretchColumns(6, 3, 3).empty());
    EXPECT_TRUE(StretchColumns(3, 0, 7, 7, 9).empty());  // wholly outside the draw area
}

TEST_F(MemImgBlendTest, StretchMatchesTheClosedFormUnderClipping) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const int w = 1 + static_cast<int>(rng() % 40);
        const int size = 1 + static_cast<int>(rng() % 90);
        const bool mirror = rng() % 2 != 0;
        const int areaLeft = static_cast<int>(rng() % (size + 1));
        const int areaRight = areaLeft + static_cast<int>(rng() % (size + 1 - areaLeft + 1));
        const auto cols =
            StretchColumns(w, mirror ? size : 0, mirror ? 0 : size, areaLeft, areaRight);
        const std::uint32_t scale = static_cast<std::uint32_t>(size) * 65536 / w;
        std::vector<int> expected;
        for (int x = areaLeft; x < std::min(areaRight, size + 1) && x < size; ++x) {
            const int c = static_cast<int>(std::int64_t{x} * 65536 / scale);
            expected.push_back(mirror ? w - 1 - c : c);
        }
        if (size == w && !mirror) continue;  // handed to the plain transfer
        ASSERT_EQ(cols, expected) << "w " << w << " size " << size << " mirror " << mirror
                                  << " area " << areaLeft << ".." << areaRight;
    }
}

TEST_F(MemImgBlendTest, StretchTurnsAndMirrorsTwoDimensionalImages) {
    MEMIMG* src = Image(3, 2, 1);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 3; ++i) WriteRaw(*src, i, j, 10 * j + i);
    }
    MEMIMG* dst = Image(3, 2, 1);
    const RECT area{0, 0, 3, 2};
    SetMemImgDrawArea(&area);
    const RECT turned{3, 2, 0, 0};
    DrawMemImgStretched(dst, src, &turned, 0, nullptr);
    EXPECT_EQ(memimg_test::Snapshot(*dst), (std::vector<std::uint32_t>{12, 11, 10, 2, 1, 0}));
}

TEST_F(MemImgBlendTest, StretchStepsRectanglesBeyondThe32BitFixedPointRange) {
    MEMIMG* src = Image(1, 1, 1);
    WriteRaw(*src, 0, 0, 5);
    MEMIMG* dst = Image(4, 4, 1);
    const RECT area{0, 0, 4, 4};
    SetMemImgDrawArea(&area);
    // Rectangles too large for 16.16 values in 32 bits, up to the whole coordinate range, draw
    // their visible part and read nothing outside the source.
    for (const RECT& r :
         {RECT{0, 0, 32768, 4}, RECT{0, 0, 4, 32768}, RECT{-40000, 0, 4, 4},
          RECT{INT32_MIN, 0, INT32_MAX, 4}, RECT{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}}) {
        FillMemImgRect(dst, nullptr, 0);
        DrawMemImgStretched(dst, src, &r, 0, nullptr);
        EXPECT_EQ(memimg_test::Snapshot(*dst), std::vector<std::uint32_t>(16, 5))
            << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    }
    FillMemImgRect(dst, nullptr, 0);
    // A draw area far from the rectangle clips it away before any stepping is computed.
    const RECT farArea{50000, 0, 50004, 4};
    SetMemImgDrawArea(&farArea);
    const RECT near{0, 0, 4, 3};
    DrawMemImgStretched(dst, src, &near, 0, nullptr);
    EXPECT_EQ(memimg_test::Snapshot(*dst), std::vector<std::uint32_t>(16, 0));
    SetMemImgDrawArea(&area);
    // The largest rectangle of the 32-bit range draws as it always did.
    const RECT largest{-32763, 0, 4, 4};
    DrawMemImgStretched(dst, src, &largest, 0, nullptr);
    EXPECT_EQ(memimg_test::Snapshot(*dst), std::vector<std::uint32_t>(16, 5));
    // A source of no pixels is refused.
    MEMIMG* empty = Image(0, 1, 1);
    FillMemImgRect(dst, nullptr, 0);
    const RECT r{0, 0, 4, 4};
    DrawMemImgStretched(dst, empty, &r, 0, nullptr);
    EXPECT_EQ(memimg_test::Snapshot(*dst), std::vector<std::uint32_t>(16, 0));
}

}  // namespace

#if defined(__SSE2__) && defined(__x86_64__)
#include "Main/DxMemImgBlend.h"
#include "Main/DxMemImgConstant.h"
#include "Main/DxMemImgRows.h"

namespace {

// A row of source pixels with alpha 0, 255 and between, over a random destination row.
void RandomAlphaRow(std::mt19937& rng, int length, std::vector<std::uint32_t>& src,
                    std::vector<std::uint32_t>& dst) {
    src.resize(static_cast<std::size_t>(length));
    dst.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const int pick = static_cast<int>(rng() % 3);
        const std::uint32_t a = pick == 0 ? 0u : pick == 1 ? 255u : rng() & 0xFF;
        src[static_cast<std::size_t>(i)] = (rng() & 0xFFFFFF) | a << 24;
        dst[static_cast<std::size_t>(i)] = rng();
    }
}

void CheckWideAlphaRows();

// The wide alpha rows (baseline and the widest the processor has, with and without AVX-512) equal
// the kernel pixel by pixel for every length and mixture of alpha 0, 255 and between.
TEST(MemImgRowsTest, WideAlphaRowsEqualTheKernel) {
    for (bool avx512 : {true, false}) {
        memimg::AllowAvx512(avx512);
        SCOPED_TRACE(avx512);
        CheckWideAlphaRows();
    }
    memimg::AllowAvx512(true);
}

void CheckWideAlphaRows() {
    using K = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kAlpha, memimg::Op::kNone,
                                                    false, true, true),
                               memimg::kPlainTransferRules>;
    std::mt19937 rng(5);
    memimg::PixelContext context{};
    for (int length = 0; length < 40; ++length) {
        std::vector<std::uint32_t> src, dst;
        RandomAlphaRow(rng, length, src, dst);
        std::vector<std::uint32_t> expected = dst, sse2 = dst, wide = dst;
        for (int i = 0; i < length; ++i) {
            K::Pixel(context, reinterpret_cast<const std::uint8_t*>(&src[i]), nullptr,
                     &expected[i]);
        }
        const auto* s = reinterpret_cast<const std::uint8_t*>(src.data());
        memimg::AlphaOverRow32Sse2(sse2.data(), s, length);
        memimg::AlphaOverRow32(wide.data(), s, length);
        EXPECT_EQ(sse2, expected) << length;
        EXPECT_EQ(wide, expected) << length;
    }
}

void CheckKeyedAndConstantRows();

// The colour-keyed copy and the constant mix (with and without a transparent colour, with and
// without AVX-512) equal the kernel pixel by pixel for every length up to 40 and mixes from 1 to
// 254, and write nothing past the row: the wide loops end with a short block, which must stop at
// the row's last pixel.
TEST(MemImgRowsTest, KeyedAndConstantRowsEqualTheKernelAndStopAtTheRowEnd) {
    for (bool avx512 : {true, false}) {
        memimg::AllowAvx512(avx512);
        SCOPED_TRACE(avx512);
        CheckKeyedAndConstantRows();
    }
    memimg::AllowAvx512(true);
}

void CheckKeyedAndConstantRows() {
    using Keyed = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kPlain, memimg::Op::kNone,
                                                        false, true, true),
                                   memimg::kPlainTransferRules>;
    using Mixed = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kPlain, memimg::Op::kAlpha,
                                                        false, true, false),
                                   memimg::kPlainTransferRules>;
    using KeyedMixed = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kPlain,
                                                             memimg::Op::kAlpha, false, true, true),
                                        memimg::kPlainTransferRules>;
    static_assert(memimg::RowLoopOf<Keyed>() == memimg::RowLoop::kKeyedCopy);
    static_assert(memimg::RowLoopOf<Mixed>() == memimg::RowLoop::kConstantMix);
    static_assert(memimg::RowLoopOf<KeyedMixed>() == memimg::RowLoop::kConstantMix);
    InitMemImgModule();
    std::mt19937 rng(23);
    constexpr int kGuard = 17;
    for (int param : {1, 128, 160, 254}) {
        SetMemImgBlendMode(DX_BLEND_ALPHA, param);
        memimg::PixelContext context{};
        memimg::SetupMemImgPixelContext(nullptr, &context);
        for (int length = 0; length <= 40; ++length) {
            std::vector<std::uint32_t> src(static_cast<std::size_t>(length + kGuard));
            std::vector<std::uint32_t> dst(src.size());
            for (auto& v : src) v = rng();
            for (auto& v : dst) v = rng();
            // Every third pixel, and one whole run of eight, of the transparent colour.
            context.key = 0x00FF00FFu;
            for (int i = 0; i < length; i += 3) src[static_cast<std::size_t>(i)] = context.key;
            for (int i = 16; i < 24 && i < length; ++i)
                src[static_cast<std::size_t>(i)] = context.key;
            const auto* s = reinterpret_cast<const std::uint8_t*>(src.data());
            auto check = [&]<class K>(const char* name) {
                std::vector<std::uint32_t> expected = dst, wide = dst;
                for (int i = 0; i < length; ++i) {
                    K::Pixel(context, s + i * 4, nullptr, &expected[static_cast<std::size_t>(i)]);
                }
                memimg::RunRow<K>(context, wide.data(), s, nullptr, length);
                EXPECT_EQ(wide, expected) << name << " " << param << " " << length;
            };
            check.template operator()<Keyed>("keyed");
            check.template operator()<Mixed>("mixed");
            check.template operator()<KeyedMixed>("keyed mixed");
        }
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
}

// The tinted rows (a plain source with and without a transparent colour, an alpha source with
// transparency) equal the kernel pixel by pixel for brightnesses from black to white, every
// length up to 40 and alpha 0, 255 and between.
TEST(MemImgRowsTest, TintedRowsEqualTheKernel) {
    using Plain = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kPlain, memimg::Op::kNone,
                                                        false, false, false),
                                   memimg::kPlainTransferRules>;
    using Keyed = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kPlain, memimg::Op::kNone,
                                                        false, false, true),
                                   memimg::kPlainTransferRules>;
    using Alpha = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kAlpha, memimg::Op::kNone,
                                                        false, false, true),
                                   memimg::kPlainTransferRules>;
    static_assert(memimg::RowLoopOf<Plain>() == memimg::RowLoop::kTintedCopy);
    static_assert(memimg::RowLoopOf<Keyed>() == memimg::RowLoop::kTintedCopy);
    static_assert(memimg::RowLoopOf<Alpha>() == memimg::RowLoop::kTintedAlphaOver);
    InitMemImgModule();
    std::mt19937 rng(11);
    const std::uint32_t brights[] = {0x000000, 0xFEFEFE, 0x808080, 0xFF00FF, 0x01FF7F, 0xC8A064};
    for (std::uint32_t bright : brights) {
        SetMemImgDrawBright(bright);
        memimg::PixelContext context{};
        memimg::SetupMemImgPixelContext(nullptr, &context);
        for (int length = 0; length < 40; ++length) {
            std::vector<std::uint32_t> src, dst;
            RandomAlphaRow(rng, length, src, dst);
            // A few pixels of the transparent colour among the plain ones.
            context.key = length > 0 ? src[static_cast<std::size_t>(length / 2)] : 0;
            const auto* s = reinterpret_cast<const std::uint8_t*>(src.data());
            auto check = [&]<class K>() {
                std::vector<std::uint32_t> expected = dst, wide = dst;
                for (int i = 0; i < length; ++i) {
                    K::Pixel(context, s + i * 4, nullptr, &expected[static_cast<std::size_t>(i)]);
                }
                memimg::RunRow<K>(context, wide.data(), s, nullptr, length);
                EXPECT_EQ(wide, expected) << std::hex << bright << std::dec << " " << length;
            };
            check.template operator()<Plain>();
            check.template operator()<Keyed>();
            check.template operator()<Alpha>();
        }
    }
    SetMemImgDrawBright(0xFFFFFF);
}

// The additive row of alpha pixels (a lightened picture's second pass) equals the kernel pixel by
// pixel: white and tinted light, blend parameters from 1 to 255, every length up to 40 (the wide
// loops' blocks and the kernel's tail), alpha 0, 255 and between over destinations that saturate.
TEST(MemImgRowsTest, AdditiveAlphaRowEqualsTheKernel) {
    using White = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kAlpha, memimg::Op::kAdd,
                                                        false, true, true),
                                   memimg::kPlainTransferRules>;
    using Tinted = memimg::KernelAt<memimg::VariantIndex(1, memimg::Kind::kAlpha, memimg::Op::kAdd,
                                                         false, false, true),
                                    memimg::kPlainTransferRules>;
    static_assert(memimg::RowLoopOf<White>() == memimg::RowLoop::kAlphaAdd);
    static_assert(memimg::RowLoopOf<Tinted>() == memimg::RowLoop::kAlphaAdd);
    InitMemImgModule();
    std::mt19937 rng(17);
    const std::uint32_t brights[] = {0xFFFFFF, 0x500000, 0x000000, 0xFEFEFE, 0x01FF7F, 0xC8A064};
    for (std::uint32_t bright : brights) {
        SetMemImgDrawBright(bright);
        for (int param : {1, 2, 127, 160, 254, 255}) {
            SetMemImgBlendMode(DX_BLEND_ADD, param);
            memimg::PixelContext context{};
            memimg::SetupMemImgPixelContext(nullptr, &context);
            for (int length = 0; length < 40; ++length) {
                std::vector<std::uint32_t> src, dst;
                RandomAlphaRow(rng, length, src, dst);
                // Saturated and empty destinations and full sources test the carries.
                if (length > 3) {
                    dst[0] = 0xFFFFFFFFu;
                    dst[1] = 0;
                    src[2] = 0xFFFFFFFFu;
                    dst[2] = 0x00FF01FEu;
                }
                const auto* s = reinterpret_cast<const std::uint8_t*>(src.data());
                auto check = [&]<class K>() {
                    std::vector<std::uint32_t> expected = dst, wide = dst;
                    for (int i = 0; i < length; ++i) {
                        K::Pixel(context, s + i * 4, nullptr,
                                 &expected[static_cast<std::size_t>(i)]);
                    }
                    memimg::RunRow<K>(context, wide.data(), s, nullptr, length);
                    EXPECT_EQ(wide, expected)
                        << std::hex << bright << std::dec << " " << param << " " << length;
                };
                if (bright == 0xFFFFFF) {
                    check.template operator()<White>();
                } else {
                    check.template operator()<Tinted>();
                }
                // The baseline loop alone, as a processor without AVX2 runs it.
                std::vector<std::uint32_t> expected = dst, sse2 = dst;
                for (int i = 0; i < length; ++i) {
                    Tinted::Pixel(context, s + i * 4, nullptr,
                                  &expected[static_cast<std::size_t>(i)]);
                }
                const auto r = static_cast<std::int16_t>(bright >> 16 & 0xFF);
                const auto g = static_cast<std::int16_t>(bright >> 8 & 0xFF);
                const auto b = static_cast<std::int16_t>(bright & 0xFF);
                const auto p = static_cast<std::int16_t>(param);
                int i = memimg::AlphaAddRow32Sse2(sse2.data(), s, length,
                                                  _mm_set_epi16(0, r, g, b, 0, r, g, b),
                                                  _mm_set_epi16(0, p, p, p, 0, p, p, p));
                for (; i < length; ++i) {
                    Tinted::Pixel(context, s + i * 4, nullptr, &sse2[static_cast<std::size_t>(i)]);
                }
                EXPECT_EQ(sse2, expected) << std::hex << bright << std::dec << " " << param;
            }
        }
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    SetMemImgDrawBright(0xFFFFFF);
}

// A box mixed with one colour by a constant (a figure at reduced opacity; narrow boxes are the
// stripes of a gradient) equals the kernel at every pixel and leaves the pixels around it alone:
// widths and heights of 0 to 9 (the narrow column loop, its row tail and the wide row loop), the
// parameters at both ends, colours from black to white with a top byte the box must not write.
TEST(MemImgRowsTest, BoxMixedWithAColourEqualsTheKernel) {
    using K = memimg::ColorKernel<1, memimg::Op::kAlpha>;
    InitMemImgModule();
    std::mt19937 rng(19);
    constexpr int kPitchPixels = 12, kRows = 11;
    for (int param : {1, 2, 128, 200, 254}) {
        SetMemImgBlendMode(DX_BLEND_ALPHA, param);
        memimg::PixelContext context{};
        memimg::SetupMemImgPixelContext(nullptr, &context);
        for (std::uint32_t colour : {0x00000000u, 0xFFFFFFFFu, 0x00102030u, 0x7F01FF80u}) {
            for (int width = 0; width <= 9; ++width) {
                for (int height = 0; height <= 9; ++height) {
                    std::vector<std::uint32_t> image(kPitchPixels * kRows);
                    for (auto& v : image) v = rng();
                    image[kPitchPixels + 1] = 0xFFFFFFFFu;
                    image[2 * kPitchPixels + 1] = 0;
                    std::vector<std::uint32_t> expected = image, box = image;
                    for (int y = 1; y < 1 + height; ++y) {
                        for (int x = 1; x < 1 + width; ++x) {
                            K::Apply<false>(context, colour, 0, 0, &expected[y * kPitchPixels + x]);
                        }
                    }
                    memimg::FillColorBox<K>(context, box.data() + kPitchPixels + 1,
                                            kPitchPixels * 4, colour, width, height);
                    EXPECT_EQ(box, expected) << param << " " << std::hex << colour << std::dec
                                             << " " << width << " x " << height;
                }
            }
        }
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
}

// A run mixed with one colour by a constant (a figure's row at reduced opacity) equals the kernel
// at every pixel and leaves the pixels after it alone, through the sixteen-pixel loop with its
// masked tail (lengths up to 41) and without it.
TEST(MemImgRowsTest, RunMixedWithAColourEqualsTheKernel) {
    using K = memimg::ColorKernel<1, memimg::Op::kAlpha>;
    InitMemImgModule();
    std::mt19937 rng(29);
    for (bool avx512 : {true, false}) {
        memimg::AllowAvx512(avx512);
        for (int param : {1, 2, 128, 200, 254}) {
            SetMemImgBlendMode(DX_BLEND_ALPHA, param);
            memimg::PixelContext context{};
            memimg::SetupMemImgPixelContext(nullptr, &context);
            for (std::uint32_t colour : {0x00000000u, 0xFFFFFFFFu, 0x7F01FF80u}) {
                for (int length = 0; length <= 41; ++length) {
                    std::vector<std::uint32_t> dst(static_cast<std::size_t>(length) + 3);
                    for (auto& v : dst) v = rng();
                    if (length > 1) {
                        dst[0] = 0xFFFFFFFFu;
                        dst[1] = 0;
                    }
                    std::vector<std::uint32_t> expected = dst, run = dst;
                    for (int i = 0; i < length; ++i) {
                        K::Apply<false>(context, colour, 0, 0,
                                        &expected[static_cast<std::size_t>(i)]);
                    }
                    memimg::FillColorRun<K>(context, run.data(), colour, length);
                    EXPECT_EQ(run, expected) << avx512 << " " << param << " " << std::hex << colour
                                             << std::dec << " " << length;
                }
            }
        }
    }
    memimg::AllowAvx512(true);
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
}

// A row's source pixels picked by column (a stretched picture's row) equal the pixels picked one
// by one, sixteen at a time with AVX-512 and eight at a time without: columns magnified by 1.25
// and 3 (spans loaded whole), the row's own, mirrored, shrunk by 2 and 5 (gathered), and runs
// ending at the row's last pixel, for every count up to 41.
TEST(MemImgRowsTest, ColumnsPickedFromARowEqualTheRowsPixels) {
    constexpr int kWidth = 64;
    std::mt19937 rng(31);
    std::vector<std::uint32_t> row(kWidth);
    for (auto& v : row) v = rng();
    const auto* s = reinterpret_cast<const std::uint8_t*>(row.data());
    // Column i of a row stretched by num / den, from column start on (mirrored when backwards).
    struct Pattern {
        int num, den, start;
        bool backwards;
    };
    const Pattern patterns[] = {{4, 5, 0, false},  {1, 3, 2, false}, {1, 1, 0, false},
                                {4, 5, 0, true},   {2, 1, 0, false}, {5, 1, 0, false},
                                {4, 5, 30, false}, {1, 1, 23, false}};
    for (bool avx512 : {true, false}) {
        memimg::AllowAvx512(avx512);
        for (const Pattern& p : patterns) {
            for (int n = 0; n <= 41; ++n) {
                std::vector<std::int32_t> cols;
                for (int i = 0; i < n; ++i) {
                    const int c = p.start + i * p.num / p.den;
                    if (c >= kWidth) break;
                    cols.push_back(p.backwards ? kWidth - 1 - c : c);
                }
                const int count = static_cast<int>(cols.size());
                std::vector<std::uint32_t> run(static_cast<std::size_t>(count) + 1, 0xDEADBEEFu);
                std::vector<std::uint32_t> expected = run;
                for (int i = 0; i < count; ++i) {
                    expected[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(cols[i])];
                }
                memimg::GatherColumns32(reinterpret_cast<std::uint8_t*>(run.data()), s, cols.data(),
                                        count, kWidth);
                EXPECT_EQ(run, expected) << avx512 << " " << p.num << "/" << p.den << " from "
                                         << p.start << (p.backwards ? " backwards " : " ") << n;
            }
        }
    }
    memimg::AllowAvx512(true);
}

// An additive fill of one colour equals the kernel at every pixel, for every blend parameter
// that matters and colours up to full white.
TEST(MemImgRowsTest, AdditiveColourRunEqualsTheKernel) {
    using K = memimg::ColorKernel<1, memimg::Op::kAdd>;
    InitMemImgModule();
    std::mt19937 rng(13);
    for (int param : {1, 64, 128, 200, 255}) {
        SetMemImgBlendMode(DX_BLEND_ADD, param);
        memimg::PixelContext context{};
        memimg::SetupMemImgPixelContext(nullptr, &context);
        for (std::uint32_t colour : {0x000000u, 0xFFFFFFu, 0x102030u, 0x01FF80u, 0xFE7F01u}) {
            const int length = 37;
            std::vector<std::uint32_t> dst(length);
            for (auto& v : dst) v = rng();
            dst[0] = 0xFFFFFFFFu;
            dst[1] = 0;
            std::vector<std::uint32_t> expected = dst, run = dst;
            for (auto& v : expected) K::Apply<false>(context, colour, 0, 0, &v);
            memimg::FillColorRun<K>(context, run.data(), colour, length);
            EXPECT_EQ(run, expected) << param << " " << std::hex << colour;
        }
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
}

}  // namespace
#endif
