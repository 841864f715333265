#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxWinAPI.h"
#include "VirtualCounter.h"
#ifndef _WIN32
#include "platform/Modules.h"
#endif

namespace {

using namespace ZiDaz;

DWORD fakeTime = 0;
DWORD FakeTimeGetTime() {
    return fakeTime;
}

// Puts a fake multimedia timer and counter state in place for one test and restores them.
class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureSystemApiTable();
        savedTime = SystemApi.timeGetTime;
        savedClock = HighResolutionClock;
    }
    void TearDown() override {
        SystemApi.timeGetTime = savedTime;
        HighResolutionClock = savedClock;
        ResetMillisecondClockOrigin();
    }
    DWORD (*savedTime)();
    HighResolutionClockState savedClock;
};

TEST_F(ClockTest, TickConversionsAreExactAndTruncated) {
    HighResolutionClock = {1, 10'000'000};
    EXPECT_EQ(TicksToMicroseconds(std::uint64_t{1} << 40), 109'951'162'777);
    EXPECT_EQ(TicksToMicroseconds(10'000'000), 1'000'000);
    EXPECT_EQ(TicksToNanoseconds(3), 300);
    EXPECT_EQ(MillisecondsToTicks(16), 160'000);
    // Against a 128-bit reference over the whole range, at several frequencies.
    std::mt19937_64 random(7);
    for (std::uint64_t frequency : {std::uint64_t{1'000}, std::uint64_t{3'579'545},
                                    std::uint64_t{10'000'000}, std::uint64_t{2'400'000'000}}) {
        HighResolutionClock = {1, frequency};
        for (int i = 0; i < 2000; ++i) {
            std::uint64_t ticks = random() >> (random() % 64);
            auto reference = [&](std::uint64_t a, std::uint64_t b, std::uint64_t d) {
                return static_cast<std::int64_t>(static_cast<unsigned __int128>(a) * b / d);
            };
            ASSERT_EQ(TicksToMicroseconds(ticks), reference(ticks, 1'000'000, frequency));
            ASSERT_EQ(TicksToNanoseconds(ticks), reference(ticks, 1'000'000'000, frequency));
            std::uint64_t ms = ticks >> 20;
            ASSERT_EQ(MillisecondsToTicks(static_cast<std::int64_t>(ms)),
                      reference(ms, frequency, 1000));
        }
    }
    HighResolutionClock = {0, 0};
    EXPECT_EQ(TicksToMicroseconds(12345), 0);
    EXPECT_EQ(MillisecondsToTicks(20), 0);
}

TEST_F(ClockTest, MillisecondClockCountsFromItsFirstReadingAndNeverFreezes) {
    SystemApi.timeGetTime = &FakeTimeGetTime;
    // The system timer is close to its own 32-bit wrap, and later passes 2^31 ms of our run.
    fakeTime = 0xFFFFFF00u;
    ResetMillisecondClockOrigin();
    EXPECT_EQ(ReadMillisecondClock(), 0);
    fakeTime += 0x200;  // the system timer wrapped
    EXPECT_EQ(ReadMillisecondClock(), 0x200);
    int start = ReadMillisecondClock();
    fakeTime += 1000;
    EXPECT_EQ(MillisecondsElapsed(ReadMillisecondClock(), start), 1000);
    // 24.8 days of running: the 31-bit clock wraps to 0, and a span measured across it is right.
    fakeTime = 0xFFFFFF00u + 0x7FFFFFF0u;
    start = ReadMillisecondClock();
    EXPECT_EQ(start, 0x7FFFFFF0);
    fakeTime += 0x30;
    int now = ReadMillisecondClock();
    EXPECT_EQ(now, 0x20);
    EXPECT_GE(now, 0);
    EXPECT_EQ(MillisecondsElapsed(now, start), 0x30);
}

TEST_F(ClockTest, MicrosecondAndTickClocksFollowTheCounter) {
    ASSERT_EQ(QueryHighResolutionClock(), 1);
    EXPECT_EQ(HighResolutionClock.frequency, 10'000'000u);
    velk_clock_test::VirtualCounterScope counter(10'000'000);
    counter.ticks() = 12'345'669;  // the next reading is 12,345,670 ticks
    EXPECT_EQ(ReadMicrosecondClock(), 1'234'567);
    EXPECT_EQ(ReadTickCounter(), 12'345'671u);
    SleepMilliseconds(5);
    EXPECT_EQ(counter.sleeps(), 1);
    EXPECT_EQ(ReadMicrosecondClock(), 1'234'567 + 5000);
    EXPECT_EQ(TicksToMicroseconds(ReadTickCounter() - 12'345'671u), 5000);
    LocalDateTime now{};
    EXPECT_EQ(ReadLocalDateTime(&now), 0);
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.second, 59);
}

int pumpCalls = 0;
int quitAfter = -1;
int CountingPump() {
    ++pumpCalls;
    return pumpCalls == quitAfter ? 1 : 0;
}

TEST_F(ClockTest, WaitPumpsAndSleepsThenSpinsTheLastFourMilliseconds) {
    velk_clock_test::VirtualCounterScope counter(1'000'000);  // one tick a microsecond
    std::int64_t& virtualTicks = counter.ticks();
    int& sleeps = counter.sleeps();
    SetWaitMessagePump(&CountingPump);
    pumpCalls = 0;
    quitAfter = -1;
    std::int64_t start = virtualTicks;
    EXPECT_EQ(WaitPumpingMessages(3), 0);
    // Spun to the end: neither a pump nor a sleep.
    EXPECT_GE(virtualTicks - start, 3000);
    EXPECT_LT(virtualTicks - start, 3010);
    EXPECT_EQ(pumpCalls, 0);
    EXPECT_EQ(sleeps, 0);

    start = virtualTicks;
    EXPECT_EQ(WaitPumpingMessages(20), 0);
    EXPECT_GE(virtualTicks - start, 20000);
    EXPECT_LT(virtualTicks - start, 20100);
    // One pump per millisecond slept up to 4 ms before the end, then the spin.
    EXPECT_EQ(pumpCalls, 16);
    EXPECT_EQ(sleeps, 16);

    pumpCalls = 0;
    sleeps = 0;
    quitAfter = 2;  // the quit message arrives on the second pump
    start = virtualTicks;
    EXPECT_EQ(WaitPumpingMessages(200), 0);
    EXPECT_EQ(pumpCalls, 2);
    EXPECT_EQ(sleeps, 1);
    EXPECT_LT(virtualTicks - start, 1100);

    HighResolutionClock = {0, 0};  // no counter: nothing converts to ticks, so no wait at all
    pumpCalls = 0;
    sleeps = 0;
    WaitPumpingMessages(50);
    EXPECT_EQ(pumpCalls, 0);
    EXPECT_EQ(sleeps, 0);
    SetWaitMessagePump(nullptr);
}

// A wait of no time or less (a caller's deadline already passed) ends at once, neither pumping nor
// sleeping, whatever the counter's frequency.
TEST_F(ClockTest, AWaitOfNoTimeOrLessEndsAtOnce) {
    for (std::uint64_t frequency : {std::uint64_t{1'000'000}, std::uint64_t{3'579'545}}) {
        velk_clock_test::VirtualCounterScope counter(frequency);
        SetWaitMessagePump(&CountingPump);
        for (int milliseconds : {0, -1, -5, -1000, INT_MIN}) {
            SCOPED_TRACE(testing::Message() << frequency << " Hz, " << milliseconds << " ms");
            pumpCalls = 0;
            counter.sleeps() = 0;
            const std::int64_t start = counter.ticks();
            EXPECT_EQ(WaitPumpingMessages(milliseconds), 0);
            EXPECT_LT(counter.ticks() - start, 10);
            EXPECT_EQ(pumpCalls, 0);
            EXPECT_EQ(counter.sleeps(), 0);
        }
        SetWaitMessagePump(nullptr);
    }
}

// The wait's last 4 ms: one precise sleep to the spin margin before the end, serving no messages,
// then a spin of only the margin; the wait still ends on the tick it always ended on.
TEST_F(ClockTest, WaitSleepsToTheSpinMarginAndSpinsOnlyTheRest) {
    velk_clock_test::VirtualCounterScope counter(1'000'000);  // one tick a microsecond
    SetWaitMessagePump(&CountingPump);
    const std::int64_t margin = WaitSpinMarginMicroseconds();
    ASSERT_GT(margin, 0);
    ASSERT_LT(margin, 4000);
    struct Case {
        int milliseconds;
        int pumps;  // one per millisecond slept up to 4 ms before the end
    };
    for (Case c : {Case{3, 0}, Case{4, 0}, Case{5, 1}, Case{20, 16}}) {
        SCOPED_TRACE(c.milliseconds);
        pumpCalls = 0;
        quitAfter = -1;
        counter.sleeps() = 0;
        counter.delaysUs().clear();
        counter.delayEnds().clear();
        const std::int64_t start = counter.ticks();
        EXPECT_EQ(WaitPumpingMessages(c.milliseconds), 0);
        const std::int64_t end = start + 1 + std::int64_t{c.milliseconds} * 1000;
        // Ends on the same tick as the wait that spun its last 4 ms.
        EXPECT_GE(counter.ticks(), end);
        EXPECT_LE(counter.ticks(), end + 1);
        EXPECT_EQ(pumpCalls, c.pumps);
        EXPECT_EQ(counter.sleeps(), c.pumps);
        // One precise sleep that stops the margin before the end (to within the ticks read).
        ASSERT_EQ(counter.delaysUs().size(), 1u);
        EXPECT_GE(counter.delaysUs()[0],
                  (c.milliseconds > 4 ? 4000 : c.milliseconds * 1000) - margin - 50);
        EXPECT_GE(counter.delayEnds()[0], end - margin - 2);
        EXPECT_LE(counter.delayEnds()[0], end - margin);
    }

    // The old split, kept for measurements: the whole of the last 4 ms spun, read tick by tick.
    SetWaitSleepsBeforeSpinning(false);
    counter.delaysUs().clear();
    counter.reads() = 0;
    WaitPumpingMessages(3);
    SetWaitSleepsBeforeSpinning(true);
    EXPECT_TRUE(counter.delaysUs().empty());
    EXPECT_GE(counter.reads(), 3000);
    // The new one reads the counter only through the margin.
    counter.reads() = 0;
    WaitPumpingMessages(3);
    EXPECT_LE(counter.reads(), margin + 5);
    SetWaitMessagePump(nullptr);
}

#ifndef _WIN32
// The clocks without the multimedia timer library: the platform layer makes the system module look
// absent, which the real system offers no way to do.
class ClockWithoutTimerTest : public ClockTest {
  protected:
    void TearDown() override {
        platform::ResetHiddenModules();
        ClockTest::TearDown();
    }
};

TEST_F(ClockWithoutTimerTest, WithoutTheMultimediaTimerTheClocksReportFailure) {
    HighResolutionClock = {0, 0};
    SystemApi.timeGetTime = nullptr;
    HMODULE savedModule = SystemApi.winmmModule;
    SystemApi.winmmModule = nullptr;
    platform::HideModule("winmm.dll", true);  // the second load fails too
    EXPECT_EQ(ReadMillisecondClock(), -1);
    EXPECT_EQ(ReadMicrosecondClock(), -1);
    EXPECT_EQ(ReadTickCounter(), 0u);
    platform::HideModule("winmm.dll", false);
    EXPECT_GE(ReadMillisecondClock(), 0);  // loaded again on demand
    EXPECT_NE(SystemApi.winmmModule, nullptr);
    if (savedModule != nullptr) FreeLibrary(savedModule);
}
#endif

}  // namespace
