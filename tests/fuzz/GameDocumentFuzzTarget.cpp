// libFuzzer entry of velk-gamedata's whole-game document.
#include <cstddef>
#include <cstdint>

#include "fuzz/GameDocumentFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunGameDocumentFuzzInput(data, size);
}
