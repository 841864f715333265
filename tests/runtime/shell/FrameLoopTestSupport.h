// The frame loop's virtual clock for the tests: installed for the life of a scope.
#pragma once

#include "runtime/shell/FrameCounters.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/VirtualFrameClock.h"

namespace frame_test {

using VirtualClock = VirtualFrameClock;

inline VirtualClock& Clock() {
    return TheVirtualFrameClock();
}

// Installs the virtual clock for the frame loop and the frame counters; puts the library's back.
class VirtualClockScope {
  public:
    VirtualClockScope() { InstallVirtualFrameClock(); }
    ~VirtualClockScope() { RemoveVirtualFrameClock(); }
    VirtualClockScope(const VirtualClockScope&) = delete;
    VirtualClockScope& operator=(const VirtualClockScope&) = delete;
};

}  // namespace frame_test
