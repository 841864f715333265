// libFuzzer entry of the picture record's save reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/PictureSaveFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunPictureSaveFuzzInput(data, size);
}
