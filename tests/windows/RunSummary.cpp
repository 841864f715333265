// Every Windows test program ends its run with one line of counts (passed, failed, skipped), so
// that CI's log shows each program and shard even when all pass, and a shard that ran nothing or a
// skip nobody expected is seen. A skip is expected only when tests/windows/expected-skips.txt
// names the test and the start of its skip message, each entry with the reason this environment
// gives for it; any other skip fails the run, as does a run with no test in it.
//
// Run by tests/windows/run-program.sh, the program also writes the line (and what failed it) to
// the file VELK_RUN_SUMMARY names, under the entry's name VELK_RUN_NAME; the script fails the
// entry when the line says FAILED, and make.sh prints those files after the Windows tests.
//
// A test that hangs would otherwise run until CTest ends the whole entry, which leaves no line and
// no word of which test it was or where it waited. A watch therefore ends the program once one
// test has run longer than any test should (VELK_TEST_HANG_SECONDS, 900 by default, where the
// longest test takes about a minute), after printing the test's name and every thread's stack,
// and its line says which test hung.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/windows/CrashTrace.h"
#include "tests/windows/RunSummary.h"

namespace {

std::string TakeEnvironment(const char* name) {
    const char* value = std::getenv(name);
    std::string text = value ? value : "";
    // Not handed on: a test that starts this program again (one case in a process of its own)
    // must not write over the run's own summary.
    if (value) {
        _putenv((std::string(name) + "=").c_str());
        SetEnvironmentVariableA(name, nullptr);
    }
    return text;
}

class RunSummary : public testing::EmptyTestEventListener {
  public:
    RunSummary()
        : summaryPath_(TakeEnvironment("VELK_RUN_SUMMARY")),
          name_(TakeEnvironment("VELK_RUN_NAME")) {}

    void OnTestProgramStart(const testing::UnitTest&) override {
        StartHangWatch();
        std::ifstream in(VELK_EXPECTED_SKIPS, std::ios::binary);
        // A Linux path names a file on the current drive; under Wine the Linux root is Z:.
        if (!in && VELK_EXPECTED_SKIPS[0] == '/')
            in.open(std::string("Z:") + VELK_EXPECTED_SKIPS, std::ios::binary);
        if (!in) {
            problems_.push_back(std::string("cannot read the expected skips, ") +
                                VELK_EXPECTED_SKIPS);
            return;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        expected_ = velk_test::ParseExpectedSkips(text.str(), &error);
        if (!error.empty()) problems_.push_back("expected-skips.txt " + error);
    }

    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.skipped()) return;
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        if (test == nullptr) return;
        const std::string name = std::string(test->test_suite_name()) + "." + test->name();
        const std::lock_guard<std::mutex> lock(mutex_);
        skipMessages_.emplace_back(name, result.message() ? result.message() : "");
    }

    void OnTestStart(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = std::string(test.test_suite_name()) + "." + test.name();
        startedAt_ = GetTickCount64();
    }

    void OnTestEnd(const testing::TestInfo& test) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            running_.clear();
        }
        if (!test.result()->Skipped()) return;
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        std::string message;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [skipped, text] : skipMessages_)
                if (skipped == name) message = text;
        }
        const velk_test::ExpectedSkip* expected =
            velk_test::FindExpectedSkip(expected_, name, message);
        if (expected) {
            ++expectedSkips_;
        } else {
            std::string line = message;
            if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
            problems_.push_back("unexplained skip: " + name + " (\"" + line + "\")");
        }
    }

    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        if (watchStop_) SetEvent(watchStop_);
        const int skipped = unit.skipped_test_count();
        const int failed = unit.failed_test_count();
        const int passed = unit.successful_test_count();
        if (passed + failed + skipped == 0 && !summaryPath_.empty())
            problems_.push_back("no test ran in this entry");
        std::ostringstream line;
        line << Who() << ": " << passed << " passed, " << failed << " failed, " << skipped
             << " skipped (" << expectedSkips_ << " expected)"
             << (problems_.empty() ? "" : ", FAILED: ") << (problems_.empty() ? "" : problems_[0]);
        std::string text = line.str() + "\n";
        for (std::size_t i = 1; i < problems_.size(); ++i) text += "    " + problems_[i] + "\n";
        std::fputs(("[  COUNTS  ] " + text).c_str(), stdout);
        std::fflush(stdout);
        // The wrapper fails the entry on a line that says FAILED (gtest's own verdict, the exit
        // status, covers the failed tests). This runs before gtest's own summary is printed, so
        // the program is not ended here.
        if (!summaryPath_.empty()) std::ofstream(summaryPath_, std::ios::binary) << text;
    }

  private:
    std::string Who() const {
        if (!name_.empty()) return name_;
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string who = path;
        if (const auto slash = who.find_last_of("\\/"); slash != std::string::npos)
            who.erase(0, slash + 1);
        const char* shardIndex = std::getenv("GTEST_SHARD_INDEX");
        const char* shardTotal = std::getenv("GTEST_TOTAL_SHARDS");
        if (shardIndex && shardTotal)
            who += std::string(" shard ") + shardIndex + " of " + shardTotal;
        return who;
    }

    void StartHangWatch() {
        unsigned long long seconds = 900;
        if (const char* text = std::getenv("VELK_TEST_HANG_SECONDS"); text && *text)
            seconds = std::strtoull(text, nullptr, 10);
        if (seconds == 0) return;
        hangLimitMs_ = seconds * 1000;
        watchStop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* self) -> DWORD {
                static_cast<RunSummary*>(self)->WatchForHangs();
                return 0;
            },
            this, 0, nullptr);
        if (thread) CloseHandle(thread);
    }

    void WatchForHangs() {
        while (WaitForSingleObject(watchStop_, 5000) == WAIT_TIMEOUT) {
            std::string test;
            unsigned long long ranMs = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (running_.empty()) continue;
                ranMs = GetTickCount64() - startedAt_;
                test = running_;
            }
            if (ranMs > hangLimitMs_) EndHungProgram(test, ranMs / 1000);
        }
    }

    // Stops every other thread, prints where each one stands, leaves the line and ends the
    // program: nothing a hung test holds is waited for.
    void EndHungProgram(const std::string& test, unsigned long long seconds) {
        std::fflush(nullptr);
        std::fprintf(stderr, "[  HUNG    ] %s has run for %llu s; the stack of every thread:\n",
                     test.c_str(), seconds);
        const DWORD self = GetCurrentThreadId();
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == self)
                continue;
            const HANDLE thread =
                OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                           FALSE, entry.th32ThreadID);
            if (!thread) continue;
            CONTEXT context{};
            context.ContextFlags = CONTEXT_FULL;
            std::fprintf(stderr, "thread %lu:\n", entry.th32ThreadID);
            if (SuspendThread(thread) != static_cast<DWORD>(-1) &&
                GetThreadContext(thread, &context))
                velk_test::PrintStack(context);
            CloseHandle(thread);
        }
        if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
        const std::string text = Who() + ": FAILED: " + test + " hung (ran for " +
                                 std::to_string(seconds) + " s without ending)\n";
        std::fputs(("[  COUNTS  ] " + text).c_str(), stdout);
        std::fflush(nullptr);
        if (!summaryPath_.empty()) std::ofstream(summaryPath_, std::ios::binary) << text;
        TerminateProcess(GetCurrentProcess(), 3);
    }

    std::string summaryPath_;
    std::string name_;
    std::vector<velk_test::ExpectedSkip> expected_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> skipMessages_;
    std::vector<std::string> problems_;
    int expectedSkips_ = 0;
    std::string running_;
    unsigned long long startedAt_ = 0;
    unsigned long long hangLimitMs_ = 0;
    HANDLE watchStop_ = nullptr;
};

[[maybe_unused]] const bool kRunSummary = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new RunSummary);
    return true;
}();

}  // namespace
