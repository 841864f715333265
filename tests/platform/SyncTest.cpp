#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Kernel32.h"

namespace {

using namespace platform::kernel32;

TEST(CriticalSections, ReentrantAndNoLostUpdatesFromEightThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                EnterCriticalSection(&section);  // re-entered by the owner
                long seen = counter;
                counter = seen + 1;
                LeaveCriticalSection(&section);
                LeaveCriticalSection(&section);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);

    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();  // still held
    LeaveCriticalSection(&section);
    std::thread([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&section));
        LeaveCriticalSection(&section);
    }).join();
    DeleteCriticalSection(&section);
}

TEST(Events, AutomaticResetReleasesOneWaiterManualResetReleasesAll) {
    for (BOOL manual : {FALSE, TRUE}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        HANDLE event = CreateEventA(nullptr, manual, FALSE, nullptr);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        // The waiters wait without a time limit, so that how slowly they start or run does not
        // matter: each one is released by a signal or never.
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
            });
        }
        if (manual) {
            // One signal releases every waiter, and the event stays signalled.
            SetEvent(event);
            for (auto& w : waiters) w.join();
            EXPECT_EQ(released.load(), 4);
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        } else {
            // Each signal releases one waiter and is used up by it: the event is found reset
            // once a waiter has taken it, so no second waiter could have passed on it.
            for (int n = 1; n <= 4; ++n) {
                SetEvent(event);
                while (released.load() < n) std::this_thread::yield();
                EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
                EXPECT_EQ(released.load(), n);
            }
            for (auto& w : waiters) w.join();
        }
        ResetEvent(event);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

TEST(Waits, TimeOutsAnyAndAllAndBadHandles) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {a, b};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(a, 20), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // a wait for all took nothing
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);  // lowest index first
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);  // both were reset

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SetEvent(b);
    });
    // The limit only ends a wait for a setter that never sets, however loaded the machine.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60000), WAIT_OBJECT_0 + 1);
    setter.join();

    CloseHandle(a);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(a));
    CloseHandle(b);
}

TEST(Semaphores, CountDownOnWaitsAndRefuseToPassTheirMaximum) {
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 2, 3, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, 0);
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 5; ++i) {
        takers.emplace_back([&] {
            if (WaitForSingleObject(semaphore, 100) == WAIT_OBJECT_0) ++taken;
        });
    }
    for (auto& t : takers) t.join();
    EXPECT_EQ(taken.load(), 3);
    CloseHandle(semaphore);
}

}  // namespace
