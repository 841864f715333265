// A virtual clock for the frame loop: both clocks read one microsecond counter that only waits
// and the message pump advance, so pacing can be checked to the microsecond and a replayed run
// needs no real time. Tests and the replay runner put it in the library's place.
#pragma once

#include <cstdint>
#include <vector>

struct VirtualFrameClock {
    std::int64_t nowUs = 1000000;
    // Every pump call advances the clock by this much.
    std::int64_t pumpStepUs = 1;
    // The pump reports the end after this many calls (negative: never).
    std::int64_t pumpCallsLeft = -1;
    // Every wait asked for, in milliseconds.
    std::vector<std::int32_t> waits;
    std::int64_t pumpCalls = 0;
    // Every sleep asked for, in microseconds (only once UseVirtualSleep put the sleep in place).
    std::vector<std::int64_t> sleepsUs;
    // Every spin without the pump, in microseconds (with the sleep, the margin is spun so).
    std::vector<std::int64_t> spinsUs;
    // Called by every pump after the clock has advanced; nonzero ends the program as a closed
    // window would (null: nothing).
    int (*onPump)() = nullptr;
};

VirtualFrameClock& TheVirtualFrameClock();

// The frame loop's clocks, wait and pump, the frame counters' clock and the movies' clock read
// the virtual clock (set back to its start) until the library's are put back.
void InstallVirtualFrameClock();
void RemoveVirtualFrameClock();
// Lets the frame loop sleep on the virtual clock too (each sleep advances it by what was asked),
// stopping `spinMarginUs` before the frame's end and spinning the rest without the pump. Without
// it the virtual frame loop only spins, pumping.
void UseVirtualSleep(std::int64_t spinMarginUs);
