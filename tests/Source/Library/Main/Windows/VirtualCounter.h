// The library's high-resolution counter and its sleeps (whole and precise) on a clock that only the
// test moves: every reading of the counter advances it by one tick, every sleep by the ticks of its
// milliseconds. Waits then take no real time and count the same on a loaded machine as on an idle
// one. Only the thread that installs the clock sees it: the library's own threads keep the real
// counter and really sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxWinAPI.h"

namespace velk_clock_test {

struct VirtualCounterState {
    std::int64_t ticks = 0;
    std::int64_t ticksPerMillisecond = 0;
    int sleeps = 0;
    std::thread::id owner;
    BOOL (*realCounter)(LARGE_INTEGER*) = nullptr;
    void (*realSleep)(DWORD) = nullptr;
    // The precise sleeps asked for, in microseconds.
    std::vector<std::int64_t> delaysUs;
    // The counter's reading when each precise sleep ended.
    std::vector<std::int64_t> delayEnds;
    // Readings of the counter.
    std::int64_t reads = 0;
};

inline VirtualCounterState& VirtualCounter() {
    static VirtualCounterState state;
    return state;
}

inline BOOL ReadVirtualCounter(LARGE_INTEGER* count) {
    VirtualCounterState& c = VirtualCounter();
    if (std::this_thread::get_id() != c.owner) return c.realCounter(count);
    ++c.reads;
    count->QuadPart = ++c.ticks;
    return TRUE;
}

inline void VirtualSleep(DWORD milliseconds) {
    VirtualCounterState& c = VirtualCounter();
    if (std::this_thread::get_id() != c.owner) return c.realSleep(milliseconds);
    ++c.sleeps;
    c.ticks += static_cast<std::int64_t>(milliseconds) * c.ticksPerMillisecond;
}

inline void VirtualPreciseSleep(std::int64_t microseconds) {
    VirtualCounterState& c = VirtualCounter();
    if (std::this_thread::get_id() != c.owner) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        return;
    }
    c.delaysUs.push_back(microseconds);
    c.ticks += microseconds * c.ticksPerMillisecond / 1000;
    c.delayEnds.push_back(c.ticks);
}

// Installs the virtual counter at `frequency` ticks a second for the life of the scope.
class VirtualCounterScope {
  public:
    explicit VirtualCounterScope(std::uint64_t frequency) {
        ZiDaz::EnsureSystemApiTable();
        savedCounter_ = ZiDaz::SystemApi.QueryPerformanceCounter;
        savedSleep_ = ZiDaz::SystemApi.Sleep;
        savedClock_ = ZiDaz::HighResolutionClock;
        ZiDaz::HighResolutionClock = {1, frequency};
        VirtualCounter() = {1'000'000,
                            static_cast<std::int64_t>(frequency / 1000),
                            0,
                            std::this_thread::get_id(),
                            savedCounter_,
                            savedSleep_,
                            {},
                            {},
                            0};
        ZiDaz::SystemApi.QueryPerformanceCounter = &ReadVirtualCounter;
        ZiDaz::SystemApi.Sleep = &VirtualSleep;
        ZiDaz::SetPreciseSleepOverride(&VirtualPreciseSleep);
    }
    ~VirtualCounterScope() {
        ZiDaz::SystemApi.QueryPerformanceCounter = savedCounter_;
        ZiDaz::SystemApi.Sleep = savedSleep_;
        ZiDaz::SetPreciseSleepOverride(nullptr);
        ZiDaz::HighResolutionClock = savedClock_;
    }
    VirtualCounterScope(const VirtualCounterScope&) = delete;
    VirtualCounterScope& operator=(const VirtualCounterScope&) = delete;

    std::int64_t& ticks() { return VirtualCounter().ticks; }
    int& sleeps() { return VirtualCounter().sleeps; }
    std::vector<std::int64_t>& delaysUs() { return VirtualCounter().delaysUs; }
    std::vector<std::int64_t>& delayEnds() { return VirtualCounter().delayEnds; }
    std::int64_t& reads() { return VirtualCounter().reads; }

  private:
    BOOL (*savedCounter_)(LARGE_INTEGER*) = nullptr;
    void (*savedSleep_)(DWORD) = nullptr;
    ZiDaz::HighResolutionClockState savedClock_{};
};

}  // namespace velk_clock_test
