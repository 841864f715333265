// Presentation settings that only the Direct3D 9 flip reads: a part of the screen shown in place
// of the whole, a screen image the program draws on the processor and the device shows in place
// of what it drew, and no present by the device at all.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace ZiDaz {

struct PresentSettingsData {
    // Only (left, top)-(right, bottom) of the screen is shown, stretched over the presentation
    // rectangle with the point filter.
    std::int32_t SubRectSet;
    RECT SubRect;
    // The software screen: pixels of the screen size in the fixed colour format of the colour
    // type (GetFixedColorFormat), rows `Pitch` bytes apart.
    std::int32_t SoftwareScreenSet;
    std::int32_t SoftwareScreenColorType;
    const void* SoftwareScreenPixels;
    std::int32_t SoftwareScreenPitch;
    // The device does not present (the program shows the frame its own way); a program that runs
    // on while inactive is then paced by the vertical blank.
    std::int32_t SkipDevicePresent;
};

// Zero at program load.
extern PresentSettingsData PresentSettings;

// Shows only (x1, y1)-(x2, y2) of the screen (flag 1), or the whole screen again (0). Any time; 0.
int SetPresentationSubRect(int flag, int x1, int y1, int x2, int y2);
// Before start: the device shows a screen image drawn on the processor (flag 1) in the colour
// type given (0 to 4, the kinds of GetFixedColorFormat); -1 after start or for another colour
// type.
int SetSoftwareScreen(int flag, int colorType);
// The software screen's pixels (screen size, rows `pitch` bytes apart), or null; any time; 0.
int SetSoftwareScreenImage(const void* pixels, int pitch);
// The device does not present while the flag is set; any time; 0.
int SetSkipDevicePresent(int flag);

}  // namespace ZiDaz
