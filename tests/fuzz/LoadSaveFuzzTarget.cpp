// libFuzzer entry of a save file loaded into a running game.
#include <cstddef>
#include <cstdint>

#include "fuzz/LoadSaveFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunLoadSaveFuzzInput(data, size);
}
