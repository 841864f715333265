// The clocks without the multimedia timer library: drives the platform layer's hook that makes a
// system module look absent.
#include <gtest/gtest.h>

#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxWinAPI.h"
#include "platform/Modules.h"

namespace {

using namespace ZiDaz;

class ClockWithoutTimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureSystemApiTable();
        savedTime = SystemApi.timeGetTime;
        savedClock = HighResolutionClock;
    }
    void TearDown() override {
        SystemApi.timeGetTime = savedTime;
        HighResolutionClock = savedClock;
        platform::ResetHiddenModules();
        ResetMillisecondClockOrigin();
    }
    DWORD (*savedTime)();
    HighResolutionClockState savedClock;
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

}  // namespace
