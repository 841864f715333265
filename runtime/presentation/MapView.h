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
