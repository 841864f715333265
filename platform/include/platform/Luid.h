// A locally unique identifier: DXGI names adapters by one, Direct3D 9Ex asks for an adapter's.
#pragma once

#include "platform/WinTypes.h"

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
