// Replays the picture save reader's fuzz seed corpus and every input that once failed through the
// same entry point as the fuzzer.
#include "fuzz/FuzzReplay.h"
#include "fuzz/PictureSaveFuzzEntry.h"

TEST(PictureSaveFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_PICTURESAVE_FUZZ_DIR, &RunPictureSaveFuzzInput, 8);
}
