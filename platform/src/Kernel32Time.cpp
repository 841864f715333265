// Clocks over CLOCK_MONOTONIC, the local time, Sleep and the precise NtDelayExecution.
#include <sched.h>
#include <sys/time.h>

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "platform/Ntdll.h"
#include "platform/Winmm.h"

namespace platform {

namespace {

constexpr LONGLONG kCounterFrequency = 10'000'000;  // 100 ns ticks, as Windows reports today

timespec Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Whole milliseconds, with the remainder cut off: 12 s and 345,678,901 ns give 12,345.
// GetTickCount and timeGetTime both use it, so their values can be compared with each other.
ULONGLONG MonotonicMilliseconds() {
    timespec now = Monotonic();
    return static_cast<ULONGLONG>(now.tv_sec) * 1000 +
           static_cast<ULONGLONG>(now.tv_nsec) / 1'000'000;
}

}  // namespace

namespace kernel32 {

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timespec now = Monotonic();
    // Seconds are widened before the multiplication, and anything under one tick is dropped: 2 s
    // and 599 ns give 20,000,005.
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kCounterFrequency + now.tv_nsec / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days; an unsigned
    // difference of two readings stays right across one wrap.
    return static_cast<DWORD>(MonotonicMilliseconds());
}

void GetLocalTime(SYSTEMTIME* time) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1; weekdays need
    // no shift, as both sides start at Sunday = 0.
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1'000'000);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // Tested before the division below, which would turn INFINITE into a finite wait of about 49.7
    // days. pause returns after each handled signal, hence the loop.
    if (milliseconds == INFINITE) {
        for (;;) pause();
    }
    // Split because tv_nsec must stay below one second: 2500 ms gives 2 s and 500,000,000 ns.
    timespec rest{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000};
    // On a signal nanosleep writes the time left into rest, so the next round waits only for the
    // remainder; any other error ends the wait.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

namespace {
const ModuleExports kExports("kernel32.dll",
                             {{"QueryPerformanceCounter", Export(&QueryPerformanceCounter)},
                              {"QueryPerformanceFrequency", Export(&QueryPerformanceFrequency)},
                              {"GetTickCount", Export(&GetTickCount)},
                              {"GetLocalTime", Export(&GetLocalTime)},
                              {"Sleep", Export(&Sleep)}});
}  // namespace

}  // namespace kernel32

namespace ntdll {

LONG NtDelayExecution(unsigned char /*alertable*/, LARGE_INTEGER* interval) {
    if (interval == nullptr) return static_cast<LONG>(0xC000000Du);  // STATUS_INVALID_PARAMETER
    LONGLONG units = interval->QuadPart;
    timespec end{};
    if (units < 0) {
        // Relative: from now on the monotonic clock, so that an interruption resumes the same
        // wait instead of starting it again.
        end = Monotonic();
        // An interval of -25,000,000 gives 2,500,000,000 ns, which adds 2 s and 500,000,000 ns to
        // the current time.
        LONGLONG ns = -units * 100;
        end.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        end.tv_nsec += static_cast<long>(ns % 1'000'000'000);
        // Both parts were below one second, so a single carry is enough; clock_nanosleep rejects a
        // tv_nsec of 1,000,000,000 or more.
        if (end.tv_nsec >= 1'000'000'000) {
            end.tv_nsec -= 1'000'000'000;
            ++end.tv_sec;
        }
    } else {
        end.tv_sec = static_cast<time_t>(units / kCounterFrequency);
        end.tv_nsec = static_cast<long>(units % kCounterFrequency) * 100;
    }
    // Unlike nanosleep, clock_nanosleep returns the error number itself, so errno is not consulted
    // here.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    return 0;
}

namespace {
const ModuleExports kExports("ntdll.dll", {{"NtDelayExecution", Export(&NtDelayExecution)}});
}  // namespace

}  // namespace ntdll

namespace winmm {

DWORD timeGetTime() {
    return static_cast<DWORD>(MonotonicMilliseconds());
}

// Only checks the range: 0 gives TIMERR_NOCANDO, 1 gives TIMERR_NOERROR. No period is stored, so
// timeEndPeriod cannot tell whether a matching begin came first.
MMRESULT timeBeginPeriod(UINT period) {
    return period >= 1 && period <= 1'000'000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT period) {
    return period >= 1 && period <= 1'000'000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

namespace {
const ModuleExports kExports("winmm.dll", {{"timeGetTime", Export(&timeGetTime)},
                                           {"timeBeginPeriod", Export(&timeBeginPeriod)},
                                           {"timeEndPeriod", Export(&timeEndPeriod)}});
}  // namespace

}  // namespace winmm

}  // namespace platform
