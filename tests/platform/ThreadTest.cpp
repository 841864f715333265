/*
 * Runs real threads through the platform's kernel32 calls and checks exit codes, suspend counts
 * and priorities as seen through the thread handle. Each test passes its thread a Shared on its
 * own stack or no parameter at all, and waits for the thread to end before closing its handle.
 * Events hold a thread at a known point, so the checks on a running thread do not depend on
 * timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/Kernel32.h"
#include "platform/KernelObject.h"

namespace {

using namespace platform::kernel32;

// Lives on the test's stack, so the thread must have ended before the test returns. The plain
// seenId needs no atomic because the test reads it only after waiting for the thread; stage is
// polled while the thread runs.
struct Shared {
    std::atomic<int> stage{0};
    HANDLE gate = nullptr;
    DWORD seenId = 0;
};

// Stays blocked until the test signals the gate, which lets a test examine a thread that is
// certain to be still running.
DWORD ReturnsSeven(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    shared->seenId = GetCurrentThreadId();
    WaitForSingleObject(shared->gate, INFINITE);
    return 7;
}

DWORD CallsExitThread(LPVOID) {
    // ExitThread does not come back, so the function needs no return value and 42 becomes the exit
    // code.
    ExitThread(42);
}

TEST(Threads, ExitCodeIsStillActiveUntilTheThreadEndsAndTheHandleSignals) {
    Shared shared;
    shared.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &ReturnsSeven, &shared, 0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    SetEvent(shared.gate);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(shared.seenId, id);
    EXPECT_NE(id, GetCurrentThreadId());

    HANDLE exiting = CreateThread(nullptr, 0, &CallsExitThread, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(exiting, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(exiting, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(exiting));
    EXPECT_TRUE(CloseHandle(shared.gate));
}

DWORD CountsStages(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    shared->stage = 1;
    return 0;
}

TEST(Threads, CreateSuspendedWaitsForItsResume) {
    Shared shared;
    HANDLE thread = CreateThread(nullptr, 0, &CountsStages, &shared, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // Gives a thread that wrongly started at once time to set the stage, which the next check
    // would then catch.
    Sleep(10);
    EXPECT_EQ(shared.stage.load(), 0);
    EXPECT_EQ(SuspendThread(thread), 1u);  // a parked thread takes a further count
    // Both calls report the count before the change. Creation left it at 1, so this suspend
    // answers 1 and makes it 2; the resumes answer 2 and then 1, and only the last, reaching 0,
    // lets the thread run.
    EXPECT_EQ(ResumeThread(thread), 2u);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(shared.stage.load(), 1);
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
}

// The load threads' pattern: the thread suspends itself; a resume that arrives before that
// reports 0 and must be retried.
DWORD SuspendsItselfTwice(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    WaitForSingleObject(shared->gate, INFINITE);
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(SuspendThread(GetCurrentThread()), 0u);
        // Stored only after the suspend has returned, so a stage of 1 or 2 proves that this
        // round's resume took effect.
        shared->stage = round;
    }
    return 0;
}

TEST(Threads, AResumeBeforeTheSelfSuspendReportsZeroAndIsRetried) {
    Shared shared;
    // The gate keeps the thread from suspending itself until the checks on a running thread are
    // done.
    shared.gate = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &SuspendsItselfTwice, &shared, 0, nullptr);
    EXPECT_EQ(ResumeThread(thread), 0u);                       // not suspended yet: nothing changes
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));  // running: cannot be stopped
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    SetEvent(shared.gate);
    // The thread cannot reach the second stage without a second resume, so polling for the exact
    // round cannot miss it.
    for (int round = 1; round <= 2; ++round) {
        while (ResumeThread(thread) == 0) Sleep(0);
        while (shared.stage.load() != round) Sleep(0);
    }
    EXPECT_EQ(WaitForSingleObject(thread, 60000),
              WAIT_OBJECT_0);  // the limit: a thread that never ends
    CloseHandle(thread);
    CloseHandle(shared.gate);
}

TEST(Threads, PrioritiesAreRecordedAndBadValuesRefused) {
    Shared shared;
    shared.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &ReturnsSeven, &shared, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    for (int p : {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_HIGHEST,
                  THREAD_PRIORITY_NORMAL}) {
        EXPECT_TRUE(SetThreadPriority(thread, p));
        EXPECT_EQ(GetThreadPriority(thread), p);
    }
    // The loop ended on THREAD_PRIORITY_NORMAL, and the refused value must leave that in place.
    EXPECT_FALSE(SetThreadPriority(thread, 5));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    SetEvent(shared.gate);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(shared.gate);
    // The handle is closed by now, so each query on it has to report its own failure value.
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
}

}  // namespace
