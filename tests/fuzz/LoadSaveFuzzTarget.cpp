// libFuzzer entry of a save file loaded into a running game.
#include <cstddef>
#include <cstdint>

#include "fuzz/LiveFuzzGame.h"
#include "fuzz/LoadSaveFuzzEntry.h"
#include "runtime/base/RunningScript.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CommandStepBudget = fuzz_game::kFuzzStepBudget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RunLoadSaveFuzzInput(data, size);
}
