// A display for the library's vertical-blank waiter that only the test moves: a stand-in DirectDraw
// object, made through the system table's CoCreateInstance, whose wait for the blank moves the
// virtual counter on to the next blank (one every `interval` ticks, a tick a microsecond) and
// counts the wait. Made on a running library, it takes the place of the waiter the start made,
// calibrated on its steady blanks; the presentation tests count with it the blanks a frame waits
// for. Its end leaves the library without a waiter.
#pragma once

#include <cstdint>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/VirtualCounter.h"

namespace velk_clock_test {

class StandInBlanks {
  public:
    static constexpr std::int64_t kTicksPerMs = 1000;

    explicit StandInBlanks(std::int64_t interval) : clock_(1000 * kTicksPerMs) {
        Self() = this;
        interval_ = interval;
        nextBlank_ = clock_.ticks() + 3 * kTicksPerMs;
        methods_[2] = reinterpret_cast<void*>(&Release);
        methods_[18] = reinterpret_cast<void*>(&Initialize);
        methods_[20] = reinterpret_cast<void*>(&SetCooperativeLevel);
        methods_[22] = reinterpret_cast<void*>(&WaitForVerticalBlank);
        ZiDaz::EnsureSystemApiTable();
        keptCreate_ = ZiDaz::SystemApi.CoCreateInstance;
        ZiDaz::SystemApi.CoCreateInstance = &Create;
        made_ = ZiDaz::CreateVBlankWaiter() == 0;
        ZiDaz::CalibrateVBlankWait();
        waits_ = 0;
    }
    ~StandInBlanks() {
        ZiDaz::ReleaseVBlankWaiter();
        ZiDaz::SystemApi.CoCreateInstance = keptCreate_;
        Self() = nullptr;
    }
    StandInBlanks(const StandInBlanks&) = delete;
    StandInBlanks& operator=(const StandInBlanks&) = delete;

    // Whether the library took the stand-in as its waiter.
    bool Made() const { return made_; }
    // The blanks waited for since the last call.
    int TakeWaits() {
        const int n = waits_;
        waits_ = 0;
        return n;
    }
    std::int64_t& Now() { return clock_.ticks(); }

  private:
    static StandInBlanks*& Self() {
        static StandInBlanks* self = nullptr;
        return self;
    }
    static ULONG Release(void*) { return 0; }
    static HRESULT Initialize(void*, const GUID*) { return S_OK; }
    static HRESULT SetCooperativeLevel(void*, HWND, DWORD) { return S_OK; }
    static HRESULT WaitForVerticalBlank(void*, DWORD, HANDLE) {
        StandInBlanks& s = *Self();
        std::int64_t& now = s.clock_.ticks();
        while (s.nextBlank_ <= now) s.nextBlank_ += s.interval_;
        now = s.nextBlank_;
        ++s.waits_;
        return S_OK;
    }
    static HRESULT Create(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
        *out = &Self()->object_;
        return S_OK;
    }

    VirtualCounterScope clock_;
    std::int64_t interval_ = 0;
    std::int64_t nextBlank_ = 0;
    int waits_ = 0;
    bool made_ = false;
    void* methods_[23] = {};
    struct {
        void** methods;
    } object_{methods_};
    decltype(ZiDaz::SystemApi.CoCreateInstance) keptCreate_ = nullptr;
};

}  // namespace velk_clock_test
