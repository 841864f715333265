// The tile sizes the player plays.
#pragma once

#include <cstdint>

// Whether the player plays tiles of `size` pixels; the start-up keeps the tile size it had for any
// other size a game's data names.
inline constexpr bool IsPlayableTileSize(std::int32_t size) {
    return size == 16 || size == 32 || size == 40 || size == 48;
}
