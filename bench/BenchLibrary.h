// The game library started for a benchmark program: headless (on Linux SDL's dummy drivers unless
// the environment names others), windowed, software drawing, no log file.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "Source/Library/Main/DxGraphics.h"
#include "Source/Library/Main/DxLog.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/Windows/DxWindow.h"

// False (said on standard error) when the library did not start.
inline bool StartBenchLibrary(int width, int height) {
#ifndef _WIN32
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
#endif
    ZiDaz::EnableLogOutput(0);
    ZiDaz::StoreWindowModeFlag(1);
    ZiDaz::SetUseHardwareDrawing(0);
    ZiDaz::SetScreenMode(width, height, 32, 0);
    if (ZiDaz::StartLibrary() != 0) {
        std::fprintf(stderr, "the library did not start\n");
        return false;
    }
    return true;
}
