#include "runtime/presentation/MapView.h"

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
