// libFuzzer entry of velk-gamedata's replay files.
#include <cstddef>
#include <cstdint>

#include "fuzz/ReplayFileFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunReplayFileFuzzInput(data, size);
}
