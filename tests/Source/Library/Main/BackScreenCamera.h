// The camera the 3D tests look through: the back screen as draw target at a given size, with the
// camera reset for it.
#pragma once

#include "Main/DxGraphics.h"

namespace ZiDaz::testing {

inline void UseBackScreenCamera(int width, int height) {
    StoreScreenSize(width, height);
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    d.DrawTarget = DX_TARGET_BACK_SCREEN;
    d.DrawTargetWidth = width;
    d.DrawTargetHeight = height;
    ResetCameraForTarget(DX_TARGET_BACK_SCREEN);
}

}  // namespace ZiDaz::testing
