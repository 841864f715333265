// Clocks and waits over the multimedia timer and the high-resolution counter.
#include "Main/Windows/DxClock.h"

#include <atomic>

#include "Main/DxBaseFunc.h"
#include "Main/Windows/DxWinAPI.h"
#include "platform/Modules.h"

namespace ZiDaz {

HighResolutionClockState HighResolutionClock;

namespace {

MessagePumpFunction messagePump = nullptr;

// The multimedia timer's reading at the first use of the millisecond clock.
std::atomic<std::uint32_t> clockOrigin{0};
std::atomic<bool> clockOriginSet{false};

// The multimedia timer entry, with a second load of its library when the table has none.
DWORD (*TimeGetTime())() {
    EnsureSystemApiTable();
    if (SystemApi.timeGetTime == nullptr) {
        if (SystemApi.winmmModule == nullptr) SystemApi.winmmModule = LoadLibraryA("winmm.dll");
        if (SystemApi.winmmModule != nullptr) {
            SystemApi.timeGetTime =
                reinterpret_cast<DWORD (*)()>(GetProcAddress(SystemApi.winmmModule, "timeGetTime"));
        }
    }
    return SystemApi.timeGetTime;
}

// a * b / divisor, truncated: through the 128-bit product unless 64 bits surely hold it (both
// paths give the same result). A zero divisor (no counter) gives 0.
std::uint64_t MultiplyDivide(std::uint64_t a, std::uint64_t b, std::uint64_t divisor) {
    if (divisor == 0) return 0;
    if ((a >> 32) == 0 && (b >> 32) == 0) return a * b / divisor;
    std::uint32_t product[4];
    MultiplyUInt64To128(&a, &b, product);
    std::uint64_t quotient = 0;
    DivideUInt128(product, &divisor, &quotient);
    return quotient;
}

std::uint64_t ReadCounter() {
    LARGE_INTEGER count{};
    SystemApi.QueryPerformanceCounter(&count);
    return static_cast<std::uint64_t>(count.QuadPart);
}

}  // namespace

int QueryHighResolutionClock() {
    EnsureSystemApiTable();
    LARGE_INTEGER frequency{};
    if (SystemApi.QueryPerformanceFrequency == nullptr ||
        !SystemApi.QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        HighResolutionClock.counterPresent = 0;
        HighResolutionClock.frequency = 0;
    } else {
        HighResolutionClock.counterPresent = 1;
        HighResolutionClock.frequency = static_cast<std::uint64_t>(frequency.QuadPart);
    }
    return HighResolutionClock.counterPresent;
}

int ReadMillisecondClock() {
    DWORD (*timeGetTime)() = TimeGetTime();
    if (timeGetTime == nullptr) return -1;
    std::uint32_t now = timeGetTime();
    if (!clockOriginSet.load(std::memory_order_acquire)) {
        std::uint32_t expected = 0;
        clockOrigin.compare_exchange_strong(expected, now);
        clockOriginSet.store(true, std::memory_order_release);
    }
    return static_cast<int>((now - clockOrigin.load(std::memory_order_relaxed)) & 0x7FFFFFFF);
}

int MillisecondsElapsed(int now, int start) {
    return static_cast<int>((static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(start)) &
                            0x7FFFFFFF);
}

void ResetMillisecondClockOrigin() {
    clockOrigin.store(0);
    clockOriginSet.store(false);
}

namespace {
std::atomic<MicrosecondClockFunction> microsecondClockOverride{nullptr};
}  // namespace

void SetMicrosecondClockOverride(MicrosecondClockFunction clock) {
    microsecondClockOverride.store(clock);
}

std::int64_t ReadMicrosecondClock() {
    if (MicrosecondClockFunction clock = microsecondClockOverride.load()) return clock();
    EnsureSystemApiTable();
    if (HighResolutionClock.counterPresent) {
        return static_cast<std::int64_t>(
            MultiplyDivide(ReadCounter(), 1'000'000, HighResolutionClock.frequency));
    }
    DWORD (*timeGetTime)() = TimeGetTime();
    if (timeGetTime == nullptr) return -1;
    return static_cast<std::int64_t>(timeGetTime()) * 1000;
}

std::uint64_t ReadTickCounter() {
    EnsureSystemApiTable();
    if (HighResolutionClock.counterPresent) return ReadCounter();
    DWORD (*timeGetTime)() = TimeGetTime();
    return timeGetTime == nullptr ? 0 : timeGetTime();
}

std::int64_t MillisecondsToTicks(std::int64_t milliseconds) {
    // Negative spans convert as their two's-complement bit pattern, as the counter arithmetic
    // of the callers expects.
    return static_cast<std::int64_t>(MultiplyDivide(static_cast<std::uint64_t>(milliseconds),
                                                    HighResolutionClock.frequency, 1000));
}

std::int64_t TicksToMicroseconds(std::uint64_t ticks) {
    return static_cast<std::int64_t>(
        MultiplyDivide(ticks, 1'000'000, HighResolutionClock.frequency));
}

std::int64_t TicksToNanoseconds(std::uint64_t ticks) {
    return static_cast<std::int64_t>(
        MultiplyDivide(ticks, 1'000'000'000, HighResolutionClock.frequency));
}

int ReadLocalDateTime(LocalDateTime* time) {
    EnsureSystemApiTable();
    SYSTEMTIME now{};
    SystemApi.GetLocalTime(&now);
    time->year = now.wYear;
    time->month = now.wMonth;
    time->day = now.wDay;
    time->hour = now.wHour;
    time->minute = now.wMinute;
    time->second = now.wSecond;
    return 0;
}

void SleepMilliseconds(int milliseconds) {
    EnsureSystemApiTable();
    SystemApi.Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
}

void SetWaitMessagePump(MessagePumpFunction pump) {
    messagePump = pump;
}

namespace {
bool sleepBeforeSpinning = true;
}  // namespace

int WaitSpinMarginMicroseconds() {
#ifdef _WIN32
    // A sleep ends on a tick of the system timer, up to one period (1 ms, set at the library
    // start) after it was due.
    return 1200;
#else
    // clock_nanosleep wakes within tens of microseconds; the margin covers a busy machine.
    return 200;
#endif
}

namespace {

std::atomic<PreciseSleepFunction> preciseSleepOverride{nullptr};

using DelayExecutionFunction = LONG (*)(unsigned char, LARGE_INTEGER*);

// The system's native sleep, which takes 100 ns units; null where it cannot be found.
DelayExecutionFunction DelayExecution() {
    static const DelayExecutionFunction delay = [] {
        HMODULE ntdll = LoadLibraryA("ntdll.dll");
        return ntdll == nullptr ? DelayExecutionFunction{nullptr}
                                : reinterpret_cast<DelayExecutionFunction>(
                                      GetProcAddress(ntdll, "NtDelayExecution"));
    }();
    return delay;
}

}  // namespace

void SetPreciseSleepOverride(PreciseSleepFunction sleep) {
    preciseSleepOverride.store(sleep);
}

void SleepMicroseconds(std::int64_t microseconds) {
    if (microseconds <= 0) return;
    if (PreciseSleepFunction sleep = preciseSleepOverride.load()) return sleep(microseconds);
    EnsureSystemApiTable();
    if (DelayExecutionFunction delay = DelayExecution()) {
        LARGE_INTEGER interval{};
        interval.QuadPart = -microseconds * 10;  // relative
        delay(0, &interval);
        return;
    }
    // Whole milliseconds only: never past the time asked for.
    if (microseconds >= 1000) SystemApi.Sleep(static_cast<DWORD>(microseconds / 1000));
}

void SetWaitSleepsBeforeSpinning(bool sleep) {
    sleepBeforeSpinning = sleep;
}

int WaitPumpingMessages(int milliseconds) {
    // A span of no time or less has already passed; converted to ticks it would wrap to a huge
    // one and the spin below would never end.
    if (milliseconds <= 0) return 0;
    std::uint64_t start = ReadTickCounter();
    if (milliseconds > 4) {
        std::uint64_t softEnd =
            start + static_cast<std::uint64_t>(MillisecondsToTicks(milliseconds - 4));
        while (ReadTickCounter() < softEnd) {
            if (messagePump != nullptr && messagePump() != 0) return 0;
            SleepMilliseconds(1);
        }
    }
    std::uint64_t end = start + static_cast<std::uint64_t>(MillisecondsToTicks(milliseconds));
    // The last stretch serves no messages, as before, but sleeps to shortly before the end and
    // spins only the margin, so the wait ends on the same tick without burning the processor.
    if (sleepBeforeSpinning) {
        std::uint64_t now = ReadTickCounter();
        if (now < end) {
            std::int64_t left = TicksToMicroseconds(end - now) - WaitSpinMarginMicroseconds();
            SleepMicroseconds(left);
        }
    }
    while (ReadTickCounter() < end) {
    }
    return 0;
}

}  // namespace ZiDaz
