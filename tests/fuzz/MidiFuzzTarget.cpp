// libFuzzer entry of the outside MIDI player.
#include <cstddef>
#include <cstdint>

#include "fuzz/MidiFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunMidiFuzzInput(data, size);
}
