// What every device back end looks up the same way: the type field of a handle value, its own
// record of a device graph's first texture piece, the walk over a type's live handles and whether
// a buffer handle has a memory copy to make a device buffer from.
#pragma once

#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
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

// Runs f on the record of every live handle of a type, lowest slot first, after the handle's own
// asynchronous load has finished, so that no load thread holds an object while f changes or
// releases it.
template <typename Record, typename F>
void ForEachHandle(int type, F f) {
    HandleTypeRecord& t = HandleTypeTable[type];
    if (!t.registered || t.slots == nullptr || t.count == 0) return;
    for (int i = t.lowestUsed; i <= t.highestUsed && i < t.max; ++i) {
        HandleHeader* header = t.slots[i];
        if (header == nullptr) continue;
        WaitHandleASyncLoad(header->handle);
        header = t.slots[i];  // a finished load may have deleted the handle
        if (header == nullptr) continue;
        f(reinterpret_cast<Record*>(header));
    }
}

// A buffer handle whose layout was never set up has nothing to make a device buffer for.
inline bool HasMemoryCopy(const BufferRecord* buffer) {
    return buffer->Backend != nullptr && buffer->Memory != nullptr && buffer->ElementCount > 0 &&
           buffer->ElementSize > 0;
}

}  // namespace ZiDaz
