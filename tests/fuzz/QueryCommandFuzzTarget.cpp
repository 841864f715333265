// libFuzzer entry of the variable query command.
#include <cstddef>
#include <cstdint>

#include "fuzz/QueryCommandFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunQueryCommandFuzzInput(data, size);
}
