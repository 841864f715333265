// libFuzzer entry of the text windows.
#include <cstddef>
#include <cstdint>

#include "fuzz/TextWindowsFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunTextWindowsFuzzInput(data, size);
}
