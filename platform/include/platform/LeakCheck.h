// Leaves what one call into a system library allocates out of the leak checker's reports, in
// builds that have a leak checker (AddressSanitizer, LeakSanitizer); elsewhere it does nothing.
// Only for a call whose library keeps memory where the checker cannot see it, or loses some on
// its own: never around our own allocations, whose leaks the checker is there to find.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELK_LEAK_CHECKED 1
#endif
#endif

#ifdef VELK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

#ifdef VELK_LEAK_CHECKED
using LeaksUnchecked = __lsan::ScopedDisabler;
#else
struct LeaksUnchecked {
    LeaksUnchecked() {}  // user-provided, so that a scope's object raises no unused warning
};
#endif

}  // namespace platform
