// The Live2D renderer: a core model's drawables read through the core's entry points, ordered by
// their render order, and drawn through the active device by its half of the renderer.
#include "Main/Windows/DxLive2DDraw.h"

#include <algorithm>
#include <vector>

#include "Main/DxGraphics.h"

namespace ZiDaz {

namespace {

// The core's entry points the renderer calls, by their place in the core table.
enum CoreEntry {
    // Each value is an index into Live2DCoreTable.Entries, so the numbers must follow the table's
    // layout and cannot be renumbered.
    kGetDrawableCount = 20,
    kGetDrawableConstantFlags = 22,
    kGetDrawableDynamicFlags = 23,
    kGetDrawableTextureIndices = 24,
    kGetDrawableRenderOrders = 26,
    kGetDrawableOpacities = 27,
    kGetDrawableMaskCounts = 28,
    kGetDrawableMasks = 29,
    kGetDrawableVertexCounts = 30,
    kGetDrawableVertexPositions = 31,
    kGetDrawableVertexUvs = 32,
    kGetDrawableIndexCounts = 33,
    kGetDrawableIndices = 34,
};

// Calls one entry with the model as its only argument; a missing entry yields zero or null.
// Nothing checks R against the real function, so each caller must name the right return type.
template <typename R>
R CallCore(int entry, const void* model) {
    using Function = R (*)(const void*);
    void* address = Live2DCoreTable.Entries[entry];
    return address != nullptr ? reinterpret_cast<Function>(address)(model) : R{};
}

}  // namespace

// The opacity fills all four channels because the colour is premultiplied. Taken as first + second
// x cover, a cover of 0.25 gives 0.25 for a plain mask, 0.75 for an inverted one (1, -1) and 1 for
// an unmasked drawable (1, 0).
Live2DPixelConstants Live2DPixelConstantsOf(const Live2DMesh& mesh, bool masked) {
    const float a = std::clamp(mesh.Opacity, 0.0f, 1.0f);
    Live2DPixelConstants c{{a, a, a, a}, {1.0f, 0.0f, 0.0f, 0.0f}};
    if (masked) {
        c.MaskWeights[0] = mesh.InvertedMask ? 1.0f : 0.0f;
        c.MaskWeights[1] = mesh.InvertedMask ? -1.0f : 1.0f;
    }
    return c;
}

void Live2DVerticesOf(const Live2DMesh& mesh, Live2DVertex* out) {
    // The image's rectangle in its texture: u and v of 0..1 over the image.
    float u0 = 0.0f, v0 = 0.0f, us = 1.0f, vs = 1.0f;
    // Without a graph, a piece or a known texture size, the values above stand and the coordinates
    // pass through unchanged.
    GraphHandleRecord* graph = LookUpGraphRecord(mesh.Texture, 0);
    int tw = 0, th = 0;
    if (graph != nullptr && graph->DrawPieceCount > 0 &&
        GetGraphTextureSize(mesh.Texture, &tw, &th) == 0 && tw > 0 && th > 0) {
        // The first piece is the one whose texture both halves bind. An image 512 wide at TexX 256
        // in a texture 1024 wide gives u0 = 0.25 and us = 0.5, so a model u of 0.5 becomes 0.5 and
        // a u of 1 becomes 0.75.
        const GraphDrawPiece& piece = graph->Pieces()[0];
        u0 = static_cast<float>(piece.TexX) / static_cast<float>(tw);
        v0 = static_cast<float>(piece.TexY) / static_cast<float>(th);
        us = static_cast<float>(piece.Width) / static_cast<float>(tw);
        vs = static_cast<float>(piece.Height) / static_cast<float>(th);
    }
    // Positions and Uvs hold two floats per vertex, one after the other; out must have room for
    // VertexCount entries.
    for (int i = 0; i < mesh.VertexCount; ++i) {
        out[i].x = mesh.Positions[2 * i];
        out[i].y = mesh.Positions[2 * i + 1];
        out[i].u = u0 + mesh.Uvs[2 * i] * us;
        out[i].v = v0 + mesh.Uvs[2 * i + 1] * vs;
    }
}

// Both halves ask this before drawing. Only whole triangles pass, and every index must lie below
// VertexCount, since the vertex array made for the draw has no more entries than that.
bool Live2DMeshDrawable(const Live2DMesh& mesh) {
    if (mesh.VertexCount <= 0 || mesh.IndexCount <= 0 || mesh.IndexCount % 3 != 0 ||
        mesh.Positions == nullptr || mesh.Uvs == nullptr || mesh.Indices == nullptr)
        return false;
    for (int i = 0; i < mesh.IndexCount; ++i)
        if (mesh.Indices[i] >= mesh.VertexCount) return false;
    return true;
}

// Walks the order, not all meshes: a masked drawable that is not drawn needs no mask target.
bool Live2DListHasMasks(const Live2DDrawList& list) {
    for (int i = 0; i < list.OrderCount; ++i)
        if (list.Meshes[list.Order[i]].MaskCount > 0) return true;
    return false;
}

// Checks every number the two halves will use as an index before anything is drawn, so a bad list
// is refused whole. An empty order passes.
int DrawLive2DMeshes(const Live2DDrawList* list) {
    if (list == nullptr || list->Count < 0 || list->OrderCount < 0) return -1;
    for (int i = 0; i < list->OrderCount; ++i)
        if (list->Order[i] < 0 || list->Order[i] >= list->Count) return -1;
    // Covers all meshes, including those outside the order, so the mask lists are sound whichever
    // drawables are picked.
    for (int i = 0; i < list->Count; ++i) {
        const Live2DMesh& m = list->Meshes[i];
        if (m.MaskCount > 0 && m.Masks == nullptr) return -1;
        for (int k = 0; k < m.MaskCount; ++k)
            if (m.Masks[k] < 0 || m.Masks[k] >= list->Count) return -1;
    }
    switch (GraphicsBackendKind) {
        case DX_GRAPHICS_BACKEND_D3D9:
            return G_D3D9_DrawLive2DMeshes(list);
        case DX_GRAPHICS_BACKEND_D3D11:
            return G_D3D11_DrawLive2DMeshes(list);
        default:
            return -1;
    }
}

// Turns the core's parallel arrays into one Live2DMesh per drawable. The meshes point into the
// core's memory without copying it, so the model must stay alive and unchanged until this returns.
int DrawLive2DCoreModel(const void* coreModel, const HandleValue* textures, int textureCount,
                        const float matrix[16]) {
    if (coreModel == nullptr || matrix == nullptr || Live2DCoreTable.Module == nullptr) return -1;
    // Tests the whole range, so entries 21 and 25 must be present too although they are not called
    // here. After this, CallCore's fallback for a missing entry cannot occur below.
    for (int e = kGetDrawableCount; e <= kGetDrawableIndices; ++e)
        if (Live2DCoreTable.Entries[e] == nullptr) return -1;
    const int count = CallCore<int>(kGetDrawableCount, coreModel);
    if (count < 0) return -1;
    const auto* constantFlags = CallCore<const std::uint8_t*>(kGetDrawableConstantFlags, coreModel);
    const auto* dynamicFlags = CallCore<const std::uint8_t*>(kGetDrawableDynamicFlags, coreModel);
    const auto* textureIndices = CallCore<const int*>(kGetDrawableTextureIndices, coreModel);
    const auto* renderOrders = CallCore<const int*>(kGetDrawableRenderOrders, coreModel);
    const auto* opacities = CallCore<const float*>(kGetDrawableOpacities, coreModel);
    const auto* maskCounts = CallCore<const int*>(kGetDrawableMaskCounts, coreModel);
    const auto* masks = CallCore<const int* const*>(kGetDrawableMasks, coreModel);
    const auto* vertexCounts = CallCore<const int*>(kGetDrawableVertexCounts, coreModel);
    const auto* positions = CallCore<const float* const*>(kGetDrawableVertexPositions, coreModel);
    const auto* uvs = CallCore<const float* const*>(kGetDrawableVertexUvs, coreModel);
    const auto* indexCounts = CallCore<const int*>(kGetDrawableIndexCounts, coreModel);
    const auto* indices = CallCore<const std::uint16_t* const*>(kGetDrawableIndices, coreModel);
    // Null arrays are accepted only for a model with no drawables, which then goes on as an empty
    // list.
    if (count > 0 &&
        (constantFlags == nullptr || dynamicFlags == nullptr || textureIndices == nullptr ||
         renderOrders == nullptr || opacities == nullptr || maskCounts == nullptr ||
         masks == nullptr || vertexCounts == nullptr || positions == nullptr || uvs == nullptr ||
         indexCounts == nullptr || indices == nullptr))
        return -1;

    std::vector<Live2DMesh> meshes(static_cast<std::size_t>(count));
    std::vector<std::int32_t> order;
    for (int i = 0; i < count; ++i) {
        Live2DMesh& m = meshes[static_cast<std::size_t>(i)];
        m.VertexCount = vertexCounts[i];
        m.Positions = positions[i];
        m.Uvs = uvs[i];
        m.IndexCount = indexCounts[i];
        m.Indices = indices[i];
        const int t = textureIndices[i];
        // A texture number outside the caller's array gives -1 in place of a handle rather than
        // failing the whole model.
        m.Texture = textures != nullptr && t >= 0 && t < textureCount ? textures[t] : -1;
        m.Opacity = opacities[i];
        const std::uint8_t flags = constantFlags[i];
        // If both bits are set, additive wins.
        m.Blend = (flags & kLive2DBlendAdditive) != 0         ? kLive2DAdditive
                  : (flags & kLive2DBlendMultiplicative) != 0 ? kLive2DMultiplicative
                                                              : kLive2DNormal;
        m.InvertedMask = (flags & kLive2DInvertedMask) != 0 ? 1 : 0;
        m.MaskCount = maskCounts[i] > 0 ? maskCounts[i] : 0;
        m.Masks = masks[i];
        if (m.MaskCount > 0 && m.Masks == nullptr) return -1;
        for (int k = 0; k < m.MaskCount; ++k)
            if (m.Masks[k] < 0 || m.Masks[k] >= count) return -1;
        // Hidden drawables stay in meshes but not in the order: mask numbers count all drawables,
        // so dropping one would shift them, and a hidden one can still serve as a mask.
        if ((dynamicFlags[i] & kLive2DDrawableVisible) != 0) order.push_back(i);
    }
    // Drawn back to front by render order; drawables of equal order keep their own order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return renderOrders[a] < renderOrders[b]; });
    // With render orders 5, 2, 5 and all three visible, the order is now 1, 0, 2.
    Live2DDrawList list{};
    list.Count = count;
    // The list borrows meshes and drawOrder, so neither may grow or go out of scope before
    // DrawLive2DMeshes returns; the matrix is copied.
    list.Meshes = meshes.data();
    std::vector<std::int32_t> drawOrder(order.begin(), order.end());
    list.OrderCount = static_cast<std::int32_t>(drawOrder.size());
    list.Order = drawOrder.data();
    std::copy(matrix, matrix + 16, list.Matrix);
    return DrawLive2DMeshes(&list);
}

}  // namespace ZiDaz
