// libFuzzer entry of the DirectShow memory source.
#include <cstddef>
#include <cstdint>

#include "fuzz/MemSourceFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunMemSourceFuzzInput(data, size);
}
