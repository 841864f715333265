// libFuzzer entry of the event-script interpreter in a small game.
#include <cstddef>
#include <cstdint>

#include "fuzz/ScriptFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunScriptFuzzInput(data, size);
}
