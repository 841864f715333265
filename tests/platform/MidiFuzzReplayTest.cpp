// Replays the MIDI player fuzz target's seed corpus and every input that once failed through the
// same entry point as the fuzzer.
#include "fuzz/FuzzReplay.h"
#include "fuzz/MidiFuzzEntry.h"

TEST(MidiFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_MIDI_FUZZ_DIR, &RunMidiFuzzInput, 4);
}
