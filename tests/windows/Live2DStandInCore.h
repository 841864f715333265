// The stand-in Live2D core of the Live2D drawing tests: a DLL that exports the core's 36 entry
// points by name. Its model is the test's own record below, which the library hands back to the
// core as it would the core's opaque model; the drawable getters answer from it, every other entry
// point answers 0 or null.
#pragma once

#include <cstdint>

namespace velk_live2d_test {

struct StandInModel {
    int count;
    const std::uint8_t* constantFlags;
    const std::uint8_t* dynamicFlags;
    const int* textureIndices;
    const int* drawOrders;
    const int* renderOrders;
    const float* opacities;
    const int* maskCounts;
    const int* const* masks;
    const int* vertexCounts;
    const float* const* positions;  // (x, y) pairs
    const float* const* uvs;        // (u, v) pairs
    const int* indexCounts;
    const std::uint16_t* const* indices;
};

// The DLL's file name, beside the test program.
inline constexpr char16_t kStandInCoreName[] = u"velk-test-live2d-core.dll";

}  // namespace velk_live2d_test
