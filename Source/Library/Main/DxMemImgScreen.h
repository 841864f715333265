// The memory-image colour type of the software screen.
#pragma once

namespace ZiDaz {

// The colour type of the software screen for the screen's colour bits (0 meaning 16): 16-bit
// pixels at 16 bits, 32-bit pixels otherwise. Images of the default type and graphs that follow
// the screen are drawn onto the screen and the screen onto them, so they take the same type.
constexpr int ScreenMemImgColorType(int bits) {
    return bits == 16 || bits == 0 ? 0 : 1;
}

}  // namespace ZiDaz
