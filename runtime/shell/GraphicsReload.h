// Loads again every graphic the runtime keeps after a screen change made the library's graphs lose
// their images or their handles: the window skins, the graphic cache, the text icons, the picture
// images, the screen-sized work graphs and the transition image; the map renderer sets itself up
// again on the next frame. Nothing is drawn here.
//
// Mode 0 follows a restored graphics device (the library kept the handles, their images are
// gone: they are refilled); mode 1 follows a change of screen mode or window (new handles replace
// the old ones).
#pragma once

#include <cstdint>
#include <string>

// The library's restore callback (registered at start-up): mode 0.
void RestoreGraphicsAfterDeviceLoss();
// After a screen-mode change the runtime made itself: mode 1.
void ReloadGraphicsAfterReset();
// The steps of both, in their order.
void ReloadGraphics(std::int32_t mode);

// What the reload calls besides the graphic cache, the text icons and the system object. The
// defaults: the platform's current folder, the scene's window-skin reload (absent until the text
// windows arrive) and no picture list; a null entry is a step that does nothing.
struct GraphicsReloadServices {
    // Makes the folder (UTF-8) the process's current folder.
    void (*setCurrentFolder)(const std::string& folder);
    // The choice window's skin, then the message window's.
    void (*reloadWindowSkins)();
    // Every picture's image, refilled (0) or replaced by a new handle (1). The picture list wires
    // its ReloadPictureImages here.
    void (*reloadPictureImages)(std::int32_t mode);
};
GraphicsReloadServices& GetGraphicsReloadServices();
void ResetGraphicsReloadServices();
