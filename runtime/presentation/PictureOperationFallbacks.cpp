// Stand-ins for the picture operations that the moving, drawing and effect modules define. Each is
// a weak definition: once those modules are linked, their own definitions replace these.
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/shell/ShellGlobals.h"

#define VELK_WEAK __attribute__((weak))

VELK_WEAK void Game_Picture::AdvanceMove() {
    framesLeft -= FrameMultiplier;
    if (framesLeft < 0) framesLeft = -1;
}

VELK_WEAK void Game_Picture::FinishErase() {
    NotePictureImageRelease(fileName, 0, id);
    DropFilterCopy();
    removed = 1;
    hidden = 1;
    graphHandle = previousGraphHandle = 0;
}

VELK_WEAK void Game_Picture::DropFilterCopy() {}

VELK_WEAK void Game_Picture::ApplyFilter(const std::vector<std::int32_t>& entry) {
    (void)entry;
}

VELK_WEAK std::string Game_Picture::WatchLogText(std::int32_t operationKind) {
    (void)operationKind;
    return {};
}
