// libFuzzer entry of the event-script interpreter in a small game.
#include <cstddef>
#include <cstdint>

#include "fuzz/LiveFuzzGame.h"
#include "fuzz/ScriptFuzzEntry.h"
#include "runtime/base/RunningScript.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CommandStepBudget = fuzz_game::kFuzzStepBudget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunScriptFuzzInput(data, size);
}
