// libFuzzer entry of the screen commands.
#include <cstddef>
#include <cstdint>

#include "fuzz/ScreenCommandsFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunScreenCommandsFuzzInput(data, size);
}
