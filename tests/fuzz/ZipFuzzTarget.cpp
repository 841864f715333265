// libFuzzer entry of the extraction of downloaded ZIP archives.
#include <cstddef>
#include <cstdint>

#include "fuzz/ZipFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunZipFuzzInput(data, size);
}
