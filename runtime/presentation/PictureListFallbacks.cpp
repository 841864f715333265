// Stand-ins for the picture operations of the moving and drawing modules, which the picture list
// calls, for a tree that does not have those modules yet. Each is a weak definition, and the whole
// file compiles to nothing once the modules' sources are in the tree, so that a static library
// never picks a stand-in over the real operation.
#if !__has_include("runtime/presentation/Game_PictureMotion.cpp")
#include "runtime/presentation/Game_Picture.h"

#define VELK_WEAK __attribute__((weak))

VELK_WEAK void Game_Picture::Move(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t, bool) {}

VELK_WEAK void Game_Picture::MoveCorners(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, bool) {}

// Without the timed erase every erase ends at once.
VELK_WEAK void Game_Picture::Erase(std::int32_t, std::int32_t, std::int32_t) {
    FinishErase();
}

VELK_WEAK void Game_Picture::Update() {}

VELK_WEAK std::int32_t Game_Picture::GetProperty(std::int32_t) {
    return 0;
}
#endif

#if !__has_include("runtime/presentation/Game_PictureDraw.cpp")
#include "runtime/presentation/Game_Picture.h"

__attribute__((weak)) void Game_Picture::Draw(bool) {}
#endif
