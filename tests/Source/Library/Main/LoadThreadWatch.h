// Waits of tests on the load threads that end on the threads' own moves rather than on a count of
// sleeps: every park of a load thread (after it queued a main-thread call, or when it has nothing
// left to do) is signalled, so a test that waits for a job or a call wakes when one of them moves.
// The guard only ends a wait for something that never happens.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Main/DxASyncLoad.h"

namespace velk_test {

class LoadThreadWatch {
  public:
    static constexpr std::chrono::seconds kGuard{60};

    // One watch at a time. Its record outlives it, so that a thread still inside the hook when
    // the watch goes finds it whole.
    LoadThreadWatch() : s_(state()) {
        {
            std::lock_guard lock(s_.mutex);
            s_.parks = 0;
            s_.callParks = 0;
            s_.armed = false;
            s_.holding = false;
        }
        ZiDaz::SetASyncLoadParkHook(&OnPark);
    }
    ~LoadThreadWatch() {
        Release();
        ZiDaz::SetASyncLoadParkHook(nullptr);
    }
    LoadThreadWatch(const LoadThreadWatch&) = delete;
    LoadThreadWatch& operator=(const LoadThreadWatch&) = delete;

    // Serves main-thread calls (on the main thread) until the condition holds; false when the
    // guard passes first.
    template <typename F>
    bool ServeUntil(F condition, std::chrono::milliseconds guard = kGuard) {
        return Wait(condition, guard, true);
    }
    // The same without serving: for what the load threads do on their own.
    template <typename F>
    bool WaitUntil(F condition, std::chrono::milliseconds guard = kGuard) {
        return Wait(condition, guard, false);
    }
    // Waits until a load thread has queued a main-thread call and parked for it.
    bool WaitForParkedCall(std::chrono::milliseconds guard = kGuard) {
        std::unique_lock lock(s_.mutex);
        return s_.changed.wait_for(lock, guard, [this] { return s_.callParks > 0; });
    }
    // Waits until load threads have parked this many times in all (each parks once at start).
    bool WaitForParks(std::uint64_t count, std::chrono::milliseconds guard = kGuard) {
        std::unique_lock lock(s_.mutex);
        return s_.changed.wait_for(lock, guard, [&] { return s_.parks >= count; });
    }

    static constexpr int kAnyThread = -1;
    // The next park of load thread `index` (or of any, kAnyThread) for a call (forCall 1) or for
    // want of work (0) holds the thread between its release of the lock and its wait, until
    // Release: the window in which a wake must not be lost.
    void HoldNextPark(int index, int forCall) {
        std::lock_guard lock(s_.mutex);
        s_.armed = true;
        s_.holdIndex = index;
        s_.holdForCall = forCall;
        s_.holding = false;
    }
    bool WaitUntilHolding(std::chrono::milliseconds guard = kGuard) {
        std::unique_lock lock(s_.mutex);
        return s_.changed.wait_for(lock, guard, [this] { return s_.holding; });
    }
    void Release() {
        std::lock_guard lock(s_.mutex);
        s_.armed = false;
        s_.holding = false;
        s_.changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t parks = 0;
        int callParks = 0;
        bool armed = false;
        int holdIndex = kAnyThread;
        int holdForCall = 0;
        bool holding = false;
    };
    static State& state() {
        static State* s = new State;  // never freed: a late hook call may still reach it
        return *s;
    }

    static void OnPark(int index, int forCall) {
        State& s = state();
        std::unique_lock lock(s.mutex);
        ++s.parks;
        if (forCall != 0) ++s.callParks;
        if (s.armed && !s.holding && forCall == s.holdForCall &&
            (s.holdIndex == kAnyThread || s.holdIndex == index)) {
            s.holding = true;
            s.changed.notify_all();
            s.changed.wait(lock, [&s] { return !s.armed; });
            return;
        }
        s.changed.notify_all();
    }

    template <typename F>
    bool Wait(F& condition, std::chrono::milliseconds guard, bool serve) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(s_.mutex);
                seen = s_.parks;
            }
            if (serve) ZiDaz::ServeMainThreadCalls();
            if (condition()) return true;
            std::unique_lock lock(s_.mutex);
            // Serving runs for at most about 2 ms a pass, so calls may stay queued while every
            // thread is parked: a serving wait serves again after a short while in any case.
            const auto until = serve ? std::min(deadline, std::chrono::steady_clock::now() +
                                                              std::chrono::milliseconds(5))
                                     : deadline;
            s_.changed.wait_until(lock, until, [&] { return s_.parks != seen; });
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                return condition();
            }
        }
    }

    State& s_;
};

}  // namespace velk_test
