// The plain release of any Direct3D 9, Direct3D 11 or DXGI object, shared by both device back
// ends and the code that draws through them.
#pragma once

#include "platform/Com.h"

namespace ZiDaz {

// IUnknown::Release of any object, uncounted (textures, surfaces, buffers, shaders, declarations,
// DXGI adapters, outputs, swap chains); the new reference count, 0 for null. The Direct3D 9 layer
// defines it.
ULONG G_D3D_ReleaseObject(IUnknown* object);

// Releases the object a slot holds, if it holds one, and empties the slot.
template <class T>
void ReleaseAndClear(T*& slot) {
    if (slot != nullptr) G_D3D_ReleaseObject(slot);
    slot = nullptr;
}

}  // namespace ZiDaz
