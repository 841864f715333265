// One pixel of a draw target read back from a graphics device, as both device back ends report it.
#pragma once

#include <cstdint>

#include "Main/DxBaseImage.h"

namespace ZiDaz {

// The colour of one pixel in the format as 0xFFRRGGBB. A format of channels gives channels 0, 1
// and 2 as red, green and blue, and full for a channel it lacks: floats of 16 or 32 bits clamped
// to 0..1 and truncated after scaling by 255, integer channels of 8 or 16 bits scaled as
// DecomposeFormatColor scales a field. A format of masks of 16 or 32 bits goes through
// DecomposeFormatColor. Any other format reads black.
std::uint32_t ReadDevicePixelXrgb(const COLORFORMAT& format, const void* pixel);

}  // namespace ZiDaz
