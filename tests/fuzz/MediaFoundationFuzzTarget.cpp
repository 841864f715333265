// libFuzzer entry of Media Foundation's source reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/MediaFoundationFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunMediaFoundationFuzzInput(data, size);
}
