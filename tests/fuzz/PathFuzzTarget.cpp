// libFuzzer entry of the library's path routines.
#include <cstddef>
#include <cstdint>

#include "fuzz/PathFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunPathFuzzInput(data, size);
}
