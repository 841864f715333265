// The variable query command's fuzz entry over its seed corpus and past failures.
#include "fuzz/FuzzReplay.h"
#include "fuzz/QueryCommandFuzzEntry.h"

TEST(QueryCommandFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_QUERYCOMMAND_FUZZ_DIR, &RunQueryCommandFuzzInput, 6);
}
