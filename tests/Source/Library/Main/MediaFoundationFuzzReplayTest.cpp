// Replays the Media Foundation reader's fuzz target's seed corpus and every input that once failed
// through the same entry point as the fuzzer.
#include "fuzz/FuzzReplay.h"
#include "fuzz/MediaFoundationFuzzEntry.h"

TEST(MediaFoundationFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_MEDIAFOUNDATION_FUZZ_DIR, &RunMediaFoundationFuzzInput, 11);
}
