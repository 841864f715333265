// The stand-in Live2D core (Live2DStandInCore.h): built as a DLL of its own, loaded by the library
// through the configured core path.
#include "tests/windows/Live2DStandInCore.h"

using velk_live2d_test::StandInModel;

namespace {

// The cast is unchecked: the pointer must be the address of a live StandInModel, since the getters
// below dereference it at once and a null would crash.
const StandInModel* Model(const void* model) {
    return static_cast<const StandInModel*>(model);
}

}  // namespace

// C linkage keeps the exported names free of C++ mangling, so a lookup by plain name finds them;
// it also means a wrong parameter list goes unnoticed when the DLL is loaded.
#define VELK_EXPORT extern "C" __declspec(dllexport)

VELK_EXPORT unsigned csmGetVersion() {
    return 0x05000000u;
}
VELK_EXPORT unsigned csmGetLatestMocVersion() {
    return 5;
}
// Ignores the bytes and gives the same 5 as csmGetLatestMocVersion, so a moc never appears newer
// than the core.
VELK_EXPORT unsigned csmGetMocVersion(const void*, unsigned) {
    return 5;
}
VELK_EXPORT void* csmGetLogFunction() {
    return nullptr;
}
VELK_EXPORT void csmSetLogFunction(void*) {}
VELK_EXPORT void* csmReviveMocInPlace(void*, unsigned) {
    return nullptr;
}
VELK_EXPORT unsigned csmGetSizeofModel(const void*) {
    return 0;
}
VELK_EXPORT void* csmInitializeModelInPlace(const void*, void*, unsigned) {
    return nullptr;
}
// Computes nothing, so the drawable arrays stay exactly as the test filled them.
VELK_EXPORT void csmUpdateModel(void*) {}
// Leaves the three outputs unwritten; the caller keeps whatever they held before.
VELK_EXPORT void csmReadCanvasInfo(const void*, float*, float*, float*) {}
// The zero count matches the null parameter arrays below: a loop bounded by it never reads them.
VELK_EXPORT int csmGetParameterCount(const void*) {
    return 0;
}
VELK_EXPORT const char** csmGetParameterIds(const void*) {
    return nullptr;
}
VELK_EXPORT const float* csmGetParameterMinimumValues(const void*) {
    return nullptr;
}
VELK_EXPORT const float* csmGetParameterMaximumValues(const void*) {
    return nullptr;
}
VELK_EXPORT const float* csmGetParameterDefaultValues(const void*) {
    return nullptr;
}
VELK_EXPORT float* csmGetParameterValues(void*) {
    return nullptr;
}
VELK_EXPORT int csmGetPartCount(const void*) {
    return 0;
}
VELK_EXPORT const char** csmGetPartIds(const void*) {
    return nullptr;
}
VELK_EXPORT float* csmGetPartOpacities(void*) {
    return nullptr;
}
VELK_EXPORT const int* csmGetPartParentPartIndices(const void*) {
    return nullptr;
}
// Bounds the per-drawable arrays below, which are returned as the record's own pointers, not
// copies, and so must outlive their use.
VELK_EXPORT int csmGetDrawableCount(const void* m) {
    return Model(m)->count;
}
// Null even when the drawable count is above zero, so drawables can be told apart by index only.
VELK_EXPORT const char** csmGetDrawableIds(const void*) {
    return nullptr;
}
VELK_EXPORT const std::uint8_t* csmGetDrawableConstantFlags(const void* m) {
    return Model(m)->constantFlags;
}
VELK_EXPORT const std::uint8_t* csmGetDrawableDynamicFlags(const void* m) {
    return Model(m)->dynamicFlags;
}
VELK_EXPORT const int* csmGetDrawableTextureIndices(const void* m) {
    return Model(m)->textureIndices;
}
VELK_EXPORT const int* csmGetDrawableDrawOrders(const void* m) {
    return Model(m)->drawOrders;
}
VELK_EXPORT const int* csmGetDrawableRenderOrders(const void* m) {
    return Model(m)->renderOrders;
}
VELK_EXPORT const float* csmGetDrawableOpacities(const void* m) {
    return Model(m)->opacities;
}
VELK_EXPORT const int* csmGetDrawableMaskCounts(const void* m) {
    return Model(m)->maskCounts;
}
// Entry i is a list of maskCounts[i] drawable indices.
VELK_EXPORT const int* const* csmGetDrawableMasks(const void* m) {
    return Model(m)->masks;
}
VELK_EXPORT const int* csmGetDrawableVertexCounts(const void* m) {
    return Model(m)->vertexCounts;
}
// A drawable of 4 vertices needs 8 floats here, x and y in turn.
VELK_EXPORT const float* const* csmGetDrawableVertexPositions(const void* m) {
    return Model(m)->positions;
}
VELK_EXPORT const float* const* csmGetDrawableVertexUvs(const void* m) {
    return Model(m)->uvs;
}
VELK_EXPORT const int* csmGetDrawableIndexCounts(const void* m) {
    return Model(m)->indexCounts;
}
VELK_EXPORT const std::uint16_t* const* csmGetDrawableIndices(const void* m) {
    return Model(m)->indices;
}
// The record's flags are const and stay set from frame to frame until the test changes them.
VELK_EXPORT void csmResetDrawableDynamicFlags(void*) {}
