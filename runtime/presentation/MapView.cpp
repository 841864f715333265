/*
 * Hands out the map view through one replaceable function pointer and computes which repeat of a
 * looping map is used.
 */
#include "runtime/presentation/MapView.h"

#include <algorithm>
#include <utility>

namespace {

MapViewReader Reader = nullptr;

}  // namespace

MapViewReader SetMapViewReader(MapViewReader reader) {
    return std::exchange(Reader, reader);
}

MapView CurrentMapView() {
    return Reader ? Reader() : MapView{};
}

std::int32_t LoopRepeatStart(std::int32_t screen, std::int32_t cameraOffset, std::int32_t span,
                             std::int32_t tile) {
    // With screen 320, span 160, tile 16 and offset 0 this is 160 - 8 - 80 = 72; offset 100 gives
    // 172, held to 160.
    const std::int64_t centred =
        std::int64_t{screen} / 2 + cameraOffset - tile / 2 - std::int64_t{span} / 2;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        centred, 0, std::max<std::int64_t>(0, std::int64_t{screen} - span)));
}

std::int32_t RepeatFrom(std::int32_t position, std::int32_t start, std::int32_t span) {
    return static_cast<std::int32_t>(RepeatFrom64(position, start, span));
}

std::int64_t RepeatFrom64(std::int64_t position, std::int64_t start, std::int64_t span) {
    // The remainder takes the dividend's sign, hence the added span: -10 with start 0 and span 160
    // becomes 150.
    return start + ((position - start) % span + span) % span;
}
