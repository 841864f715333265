// The library log without the multimedia timer library: drives the platform layer's hook that
// makes a system module look absent.
#include <gtest/gtest.h>

#include <string>

#include "Main/DxLog.h"
#include "Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/LogCapture.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

using LibraryLogTest = LogCaptureTest;

TEST_F(LibraryLogTest, WithoutTheMultimediaTimerLibraryEntriesAreLost) {
    platform::HideModule("winmm.dll", true);
    ReleaseSystemApiTable();
    EXPECT_EQ(WriteLogTextUtf16(u"lost\n"), 0);
    EXPECT_EQ(AppendLogFile(u"Log.txt", u"x"), -1);
    EXPECT_EQ(LogBytes(), "\xEF\xBB\xBF");
    platform::ResetHiddenModules();
    ReleaseSystemApiTable();
    EXPECT_EQ(WriteLogTextUtf16(u"kept\n"), 0);
    EXPECT_EQ(Normalised(), "\xEF\xBB\xBFT:kept\r\n");
}

}  // namespace
}  // namespace ZiDaz
