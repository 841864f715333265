// libFuzzer entry of the picture list's save part.
#include <cstddef>
#include <cstdint>

#include "fuzz/PictureListSaveFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunPictureListSaveFuzzInput(data, size);
}
