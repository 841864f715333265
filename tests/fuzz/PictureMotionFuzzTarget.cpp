// libFuzzer entry of a picture's moves, per-frame update, layout and properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/PictureMotionFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunPictureMotionFuzzInput(data, size);
}
