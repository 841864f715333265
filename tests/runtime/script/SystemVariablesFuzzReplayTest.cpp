// The system variables' fuzz entry over its seed corpus and past failures.
#include "fuzz/FuzzReplay.h"
#include "fuzz/SystemVariablesFuzzEntry.h"

TEST(SystemVariablesFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_SYSTEMVARIABLES_FUZZ_DIR, &RunSystemVariablesFuzzInput, 4);
}
