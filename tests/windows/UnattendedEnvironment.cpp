// The runtime's tests on Windows run where a window would show every message box and report and
// wait for a click nobody gives (Wine under Xvfb in CI): the run is unattended, as it is on Linux
// without a display. A box's text goes to standard error; tests that capture boxes still install
// their own handler over this one.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "tests/windows/Wine.h"
#include "windows/LinuxFaces.h"

// The library's output switch (Main/Windows/DxSoundWin.h, whose platform types clash with
// <windows.h> here).
namespace ZiDaz {
int UseXAudio2Output(int on);
}  // namespace ZiDaz

namespace {

void PrintMessageBox(const std::u16string& text, const std::u16string& caption) {
    const std::string line = ConvertWideToUtf8(caption.c_str());
    std::fprintf(stderr, "message box: %s: %s\n", line.c_str(), ConvertWideToUtf8(text.c_str()));
}

// The library's sound plays through XAudio2 in every test, as in Game.exe, whose start switches it
// on before the library starts (the switch is refused once the sound system runs, and cannot be
// taken back): switched on before the first test.
class XAudio2Output : public testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(ZiDaz::UseXAudio2Output(1), 0); }
};

[[maybe_unused]] const bool kXAudio2 = [] {
    testing::AddGlobalTestEnvironment(new XAudio2Output);
    return true;
}();

[[maybe_unused]] const bool kUnattended = [] {
    SetShellMessageBoxHandler(PrintMessageBox);
    SetRunUnattended(true);
    return true;
}();

// A test that waits for ever on something Wine never does ends the program with its name, rather
// than the whole run at CTest's far larger limit. No test comes near the limit when it works.
class HangBreaker : public testing::EmptyTestEventListener {
  public:
    static constexpr ULONGLONG kLimitMs = 300 * 1000;

    void OnTestStart(const testing::TestInfo& test) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            name_ = std::string(test.test_suite_name()) + "." + test.name();
        }
        started_ = GetTickCount64();
        static std::once_flag once;
        std::call_once(once, [this] { std::thread([this] { Watch(); }).detach(); });
    }
    void OnTestEnd(const testing::TestInfo&) override { started_ = 0; }

  private:
    void Watch() {
        for (;;) {
            Sleep(1000);
            const ULONGLONG started = started_;
            if (started == 0 || GetTickCount64() - started < kLimitMs) continue;
            const std::lock_guard<std::mutex> lock(mutex_);
            std::fprintf(stderr, "%s did not end within %llu s: the run stops here\n",
                         name_.c_str(), kLimitMs / 1000);
            std::fflush(stderr);
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

    std::mutex mutex_;
    std::string name_;
    std::atomic<ULONGLONG> started_{0};
};

[[maybe_unused]] const bool kHangBreaker = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new HangBreaker);
    return true;
}();

}  // namespace

// Under Wine the free faces of the Linux run stand for the Windows names, so that the reviewed
// frames with text are compared here too. Set before any test makes a font.
const bool velk_test::kReviewedGlyphs =
    velk_test::RunningUnderWine() && velk_test::UseTheLinuxFaces();
