#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {
namespace {

class LibraryCallLockTest : public ::testing::Test {
  protected:
    void TearDown() override { CloseLibraryCallLock(); }
    static int Count() {
        AcquireTracedLock(&CallLock.guard, "test", __LINE__);
        int count = CallLock.count;
        ReleaseTracedLock(&CallLock.guard);
        return count;
    }
    static void WaitForQueue(int count) {
        while (Count() < count) std::this_thread::yield();
    }
};

TEST_F(LibraryCallLockTest, NestsForItsOwner) {
    for (int i = 0; i < 3; ++i) EnterLibraryCallLock();
    EXPECT_EQ(CallLock.depth, 3);
    EXPECT_EQ(CallLock.owned, 1);
    for (int i = 0; i < 2; ++i) LeaveLibraryCallLock();
    EXPECT_EQ(CallLock.owned, 1);
    LeaveLibraryCallLock();
    EXPECT_EQ(CallLock.depth, 0);
    EXPECT_EQ(CallLock.owned, 0);
    EXPECT_EQ(CallLock.owner, -1);

    // Closing drops the events; the next enter makes them again.
    CloseLibraryCallLock();
    EXPECT_EQ(CallLock.eventsCreated, 0);
    EXPECT_EQ(CallLock.queue[0].event, nullptr);
    EnterLibraryCallLock();
    EXPECT_EQ(CallLock.eventsCreated, 1);
    EXPECT_NE(CallLock.queue[kLibraryCallLockQueueSize - 1].event, nullptr);
    LeaveLibraryCallLock();
}

TEST_F(LibraryCallLockTest, WaitersAreServedInArrivalOrder) {
    EnterLibraryCallLock();
    constexpr int kThreads = 8;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            EnterLibraryCallLock();
            EnterLibraryCallLock();  // nested while owning
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            LeaveLibraryCallLock();
            LeaveLibraryCallLock();
        });
        WaitForQueue(i + 1);  // thread i has queued before thread i + 1 starts
    }
    LeaveLibraryCallLock();
    // A newcomer while the woken head has not taken the lock yet queues behind the others.
    std::thread late([&] {
        EnterLibraryCallLock();
        {
            std::lock_guard lock(mutex);
            order.push_back(kThreads);
        }
        LeaveLibraryCallLock();
    });
    for (auto& t : threads) t.join();
    late.join();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads + 1));
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(CallLock.owned, 0);
    EXPECT_EQ(CallLock.count, 0);
}

// The library's end leaves the lock and closes it; a thread that waits to pump meanwhile, or that
// holds the lock, must still find its guard and event there, and the lock closes once it is free.
// Nested inside another entry, the end closes nothing under its own feet either.
TEST_F(LibraryCallLockTest, ClosingWhileAnotherThreadWaitsOrOwnsKeepsTheLock) {
    enum class Close { AfterLeaving, WhileOwning, WhileNested };
    for (Close when : {Close::AfterLeaving, Close::WhileOwning, Close::WhileNested}) {
        SCOPED_TRACE(static_cast<int>(when));
        EnterLibraryCallLock();
        std::promise<void> owning, go;
        std::shared_future<void> goSignal = go.get_future().share();
        std::thread other([&] {
            EnterLibraryCallLock();
            owning.set_value();
            goSignal.wait();
            LeaveLibraryCallLock();
        });
        WaitForQueue(1);
        if (when == Close::WhileOwning) {
            CloseLibraryCallLock();  // an abort while this thread owns it and the other waits
            EXPECT_EQ(CallLock.eventsCreated, 1);
            LeaveLibraryCallLock();
        } else if (when == Close::WhileNested) {
            EnterLibraryCallLock();
            LeaveLibraryCallLock();
            CloseLibraryCallLock();  // still owned one level up
            EXPECT_EQ(CallLock.eventsCreated, 1);
            LeaveLibraryCallLock();
        } else {
            LeaveLibraryCallLock();
        }
        owning.get_future().wait();
        CloseLibraryCallLock();  // the other thread owns it now
        EXPECT_EQ(CallLock.eventsCreated, 1);
        EXPECT_NE(CallLock.queue[0].event, nullptr);
        go.set_value();
        other.join();
        EXPECT_EQ(CallLock.owned, 0);
        CloseLibraryCallLock();  // free now: closed
        EXPECT_EQ(CallLock.eventsCreated, 0);
        EXPECT_EQ(CallLock.queue[0].event, nullptr);
        EnterLibraryCallLock();  // and made again for the next use
        EXPECT_EQ(CallLock.depth, 1);
        LeaveLibraryCallLock();
    }
}

TEST_F(LibraryCallLockTest, ExcludesOtherThreads) {
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    long long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                EnterLibraryCallLock();
                int now = ++inside;
                if (now > worst) worst = now;
                ++counter;
                --inside;
                LeaveLibraryCallLock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(worst.load(), 1);
    EXPECT_EQ(counter, 8000);
}

// Closing the call lock (the end's last step) empties the system table with it, and keeps both
// while another thread is in the lock.
TEST_F(LibraryCallLockTest, TheTableGoesWithTheLockOnlyWhenNoOtherThreadIsIn) {
    EnterLibraryCallLock();
    LeaveLibraryCallLock();
    std::atomic<bool> in{false}, out{false};
    std::thread owner([&] {
        EnterLibraryCallLock();
        in = true;
        while (!out) std::this_thread::yield();
        LeaveLibraryCallLock();
    });
    while (!in) std::this_thread::yield();
    CloseLibraryCallLock();
    EXPECT_EQ(CallLock.eventsCreated, 1);
    EXPECT_NE(SystemApi.loaded, 0);
    EXPECT_NE(SystemApi.GetCurrentThreadId, nullptr);
    out = true;
    owner.join();
    CloseLibraryCallLock();
    EXPECT_EQ(CallLock.eventsCreated, 0);
    EXPECT_EQ(SystemApi.loaded, 0);
    EXPECT_EQ(SystemApi.GetCurrentThreadId, nullptr);
}

// A thread whose first entry into the lock comes while the end closes it and empties the table:
// however the two meet, the thread finds the table loaded inside the lock (where it had found it
// loaded a moment before and then called through entries the end had just emptied), and once it
// is out the end's close takes both. The meeting point varies from run to run; every one of them
// must hold.
TEST_F(LibraryCallLockTest, AThreadComingInWhileTheEndClosesFindsTheTable) {
    for (int round = 0; round < 10; ++round) {
        EnterLibraryCallLock();
        LeaveLibraryCallLock();
        std::atomic<bool> started{false};
        std::atomic<int> found{-1};
        std::thread comer([&] {
            started = true;
            EnterLibraryCallLock();
            found = SystemApi.loaded != 0 && SystemApi.GetCurrentThreadId != nullptr &&
                            SystemApi.SetEvent != nullptr
                        ? 1
                        : 0;
            LeaveLibraryCallLock();
        });
        while (!started) std::this_thread::yield();
        CloseLibraryCallLock();
        comer.join();
        ASSERT_EQ(found, 1) << "round " << round;
        CloseLibraryCallLock();
        ASSERT_EQ(CallLock.eventsCreated, 0) << "round " << round;
        ASSERT_EQ(SystemApi.loaded, 0);
    }
}

}  // namespace
}  // namespace ZiDaz
