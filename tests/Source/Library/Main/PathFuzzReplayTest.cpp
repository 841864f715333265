// Replays the path routines' fuzz seed corpus and every input that once failed through the same
// entry point as the fuzzer.
#include "fuzz/FuzzReplay.h"
#include "fuzz/PathFuzzEntry.h"

TEST(PathFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_PATH_FUZZ_DIR, &RunPathFuzzInput, 17);
}
