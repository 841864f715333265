// The live map as the pictures see it: a picture linked to the map moves with its scroll and, on
// a looping map, wraps back onto the screen; the picture log names the map. The map stands on a
// higher floor: where it keeps the live map it registers the reader when the program starts, so
// the reader is there whenever a live map is. Without it the view is that of a map not yet loaded.
#pragma once

#include <cstdint>

struct MapView {
    std::int32_t mapId = -1;
    // The display position, in quarter pixels.
    std::int32_t displayX = 0;
    std::int32_t displayY = 0;
    bool loopX = false;
    bool loopY = false;
    // The size in tiles.
    std::int32_t width = 20;
    std::int32_t height = 15;
};

using MapViewReader = MapView (*)();
// Registers the live map's reader; returns the one it replaces.
MapViewReader SetMapViewReader(MapViewReader reader);
MapView CurrentMapView();

// On a looping map smaller than the screen (0 < span < screen, in game pixels) the tiles repeat
// across it, and the map's characters and linked pictures are each drawn once, all on one
// repeat: the one whose tile origins (left or top, from the screen's edge) lie in
// [start, start + span). It is centred on the tile where the view keeps the player (the screen's
// middle moved by the camera offset) and moved as little as it takes to lie on the screen, so a
// camera offset that moves that tile towards or past the screen's edge does not leave
// characters on a repeat the screen does not show while another repeat of their tile is on it.
std::int32_t LoopRepeatStart(std::int32_t screen, std::int32_t cameraOffset, std::int32_t span,
                             std::int32_t tile);
// Of the positions `span` (> 0) apart, the one in [start, start + span).
std::int32_t RepeatFrom(std::int32_t position, std::int32_t start, std::int32_t span);
// The same for positions taken whole, which a draw offset or a lap may put beyond the int range.
std::int64_t RepeatFrom64(std::int64_t position, std::int64_t start, std::int64_t span);
