// Replays the picture motion fuzz seed corpus and every input that once failed through the same
// entry point as the fuzzer.
#include "fuzz/FuzzReplay.h"
#include "fuzz/PictureMotionFuzzEntry.h"

TEST(PictureMotionFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_PICTUREMOTION_FUZZ_DIR, &RunPictureMotionFuzzInput, 8);
}
