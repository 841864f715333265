// The native sleep of the system layer, the one sleep below a millisecond that Windows offers.
#pragma once

#include "platform/WinTypes.h"

namespace platform::ntdll {

// Sleeps for `interval` in 100 ns units: negative is relative, positive an absolute time on the
// counter's scale (CLOCK_MONOTONIC). Unlike Sleep it is precise below a millisecond
// (clock_nanosleep). `alertable` is ignored: nothing queues calls to a sleeping thread here.
LONG NtDelayExecution(unsigned char alertable, LARGE_INTEGER* interval);

}  // namespace platform::ntdll
