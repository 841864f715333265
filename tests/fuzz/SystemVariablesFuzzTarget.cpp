// libFuzzer entry of the system variables and strings.
#include <cstddef>
#include <cstdint>

#include "fuzz/SystemVariablesFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunSystemVariablesFuzzInput(data, size);
}
