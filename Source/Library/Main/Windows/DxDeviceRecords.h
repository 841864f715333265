// What every device back end looks up the same way: the type field of a handle value and its own
// record of a device graph's first texture piece.
#pragma once

#include "Main/DxGraphicsGraph.h"
#include "Main/DxHandle.h"

namespace ZiDaz {

// The type field of a handle value, without looking the handle up; -1 for a negative value.
inline constexpr int HandleTypeOf(HandleValue handle) {
    return handle < 0 ? -1 : static_cast<int>((handle & kHandleTypeMask) >> kHandleTypeShift);
}

// The back end's record of a device graph's first texture piece, typed as that back end keeps it;
// null for a graph without a device image or without pieces.
template <class TextureData>
TextureData* FirstPieceTexture(const GraphHandleRecord* graph) {
    if (graph == nullptr || graph->Image == nullptr || !graph->Image->Format.DeviceImage ||
        graph->Image->PieceCount < 1 || graph->Image->Pieces == nullptr)
        return nullptr;
    return static_cast<TextureData*>(graph->Image->Pieces[0].Texture);
}

}  // namespace ZiDaz
