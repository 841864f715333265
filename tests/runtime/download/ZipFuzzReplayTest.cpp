// The ZIP extraction's fuzz entry over its seed corpus and past failures.
#include "fuzz/FuzzReplay.h"
#include "fuzz/ZipFuzzEntry.h"

TEST(ZipFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_ZIP_FUZZ_DIR, &RunZipFuzzInput, 8);
}
