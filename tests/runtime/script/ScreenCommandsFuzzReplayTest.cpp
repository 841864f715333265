// The screen commands' fuzz entry over its seed corpus and past failures.
#include "fuzz/FuzzReplay.h"
#include "fuzz/ScreenCommandsFuzzEntry.h"

TEST(ScreenCommandsFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_SCREENCOMMANDS_FUZZ_DIR, &RunScreenCommandsFuzzInput, 6);
}
