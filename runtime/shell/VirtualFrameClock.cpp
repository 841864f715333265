/*
 * Drives the frame loop from one static record instead of real time. Both clock readings derive
 * from its microsecond count, and waits, pump calls, sleeps and spins push that count forward
 * while logging what was asked. Installing comes first, since it also clears the sleep and spin
 * slots that UseVirtualSleep fills.
 */
#include "runtime/shell/VirtualFrameClock.h"

#include "Main/DxMovie.h"
#include "runtime/shell/FrameCounters.h"
#include "runtime/shell/Game_Scene.h"

namespace {

std::int32_t Milliseconds() {
    // Rounds down: 1,000,999 microseconds still reads as 1000 ms.
    return static_cast<std::int32_t>(TheVirtualFrameClock().nowUs / 1000);
}

std::int64_t Microseconds() {
    return TheVirtualFrameClock().nowUs;
}

void Wait(std::int32_t ms) {
    VirtualFrameClock& c = TheVirtualFrameClock();
    c.waits.push_back(ms);
    if (ms > 0) c.nowUs += std::int64_t{ms} * 1000;
}

int Pump() {
    VirtualFrameClock& c = TheVirtualFrameClock();
    ++c.pumpCalls;
    c.nowUs += c.pumpStepUs;
    // The hook sees the advanced clock, and when it ends the program the call budget is not spent.
    // With pumpCallsLeft at 2, two calls return 0 and the third returns 1.
    if (c.onPump != nullptr && c.onPump() != 0) return 1;
    if (c.pumpCallsLeft == 0) return 1;
    if (c.pumpCallsLeft > 0) --c.pumpCallsLeft;
    return 0;
}

void Sleep(std::int64_t us) {
    VirtualFrameClock& c = TheVirtualFrameClock();
    c.sleepsUs.push_back(us);
    if (us > 0) c.nowUs += us;
}

void Spin(std::int64_t us) {
    VirtualFrameClock& c = TheVirtualFrameClock();
    c.spinsUs.push_back(us);
    if (us > 0) c.nowUs += us;
}

// The frame counters' 31-bit millisecond clock.
std::int32_t CounterClock() {
    return Milliseconds() & 0x7FFFFFFF;
}

}  // namespace

VirtualFrameClock& TheVirtualFrameClock() {
    static VirtualFrameClock clock;
    return clock;
}

void InstallVirtualFrameClock() {
    // Wipes the logs, the budget and onPump, so set those after installing. References already
    // taken stay valid because the object is assigned in place.
    TheVirtualFrameClock() = VirtualFrameClock{};
    GetFrameClock() = FrameClock{Milliseconds, Microseconds, Wait, Pump, nullptr, 0, nullptr};
    SetFrameCounterClock(CounterClock);
    ResetFrameCounters();
    // Movies run on it too: on the library's clock a replayed movie would reach its frames by
    // how fast the machine plays the run, not by the replay's frames.
    ZiDaz::SetMovieClock(Microseconds);
}

void UseVirtualSleep(std::int64_t spinMarginUs) {
    GetFrameClock().sleepMicroseconds = Sleep;
    GetFrameClock().spinMarginUs = spinMarginUs;
    GetFrameClock().spinMicroseconds = Spin;
}

void RemoveVirtualFrameClock() {
    ResetFrameClock();
    ZiDaz::SetMovieClock(nullptr);
    SetFrameCounterClock(nullptr);
    ResetFrameCounters();
}
