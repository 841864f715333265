// Replays the text windows' fuzz seed corpus and every input that once failed through the same
// entry point as the fuzzer.
#include "fuzz/FuzzReplay.h"
#include "fuzz/TextWindowsFuzzEntry.h"

TEST(TextWindowsFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_TEXTWINDOWS_FUZZ_DIR, &RunTextWindowsFuzzInput, 8);
}
