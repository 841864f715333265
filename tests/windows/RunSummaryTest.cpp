// The hang watch every Windows test program carries (tests/windows/RunSummary.cpp): a test that
// stops moving must end its program with the test's name, where each thread stood, and a line of
// counts that fails the entry, long before CTest's limit would end the entry without a word.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HangWatchTest, AHungTestIsNamedWithEveryThreadsStackAndFailsItsEntry) {
    char program[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
    char folder[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string stem =
        std::string(folder) + "velk-hang-" + std::to_string(GetCurrentProcessId());
    const std::string summary = stem + "-summary.txt";
    const std::string output = stem + "-output.txt";
    DeleteFileA(summary.c_str());

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const HANDLE log = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    STARTUPINFOA start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = log;
    start.hStdError = log;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string line = std::string("\"") + program +
                       "\" --gtest_also_run_disabled_tests"
                       " --gtest_filter=HangWatchTest.DISABLED_NeverEnds";
    // The child reads these at its start; this program took its own at its start.
    SetEnvironmentVariableA("VELK_TEST_HANG_SECONDS", "1");
    SetEnvironmentVariableA("VELK_RUN_SUMMARY", summary.c_str());
    SetEnvironmentVariableA("VELK_RUN_NAME", "hang-child");
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &start, &child);
    SetEnvironmentVariableA("VELK_TEST_HANG_SECONDS", nullptr);
    SetEnvironmentVariableA("VELK_RUN_SUMMARY", nullptr);
    SetEnvironmentVariableA("VELK_RUN_NAME", nullptr);
    CloseHandle(log);
    ASSERT_TRUE(started) << GetLastError();
    // Should the watch fail, this program's own watch ends the wait.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);

    EXPECT_EQ(code, 3u);
    const std::string printed = ReadFile(output);
    EXPECT_NE(printed.find("[  HUNG    ] HangWatchTest.DISABLED_NeverEnds has run for "),
              std::string::npos)
        << printed;
    // The main thread, asleep in the test, shows its frames in this very program.
    std::string name = program;
    name.erase(0, name.find_last_of("\\/") + 1);
    EXPECT_NE(printed.find("thread "), std::string::npos) << printed;
    EXPECT_NE(printed.find(name + "+0x"), std::string::npos) << printed;
    EXPECT_NE(ReadFile(summary).find("hang-child: FAILED: HangWatchTest.DISABLED_NeverEnds hung"),
              std::string::npos)
        << ReadFile(summary);
    DeleteFileA(summary.c_str());
    DeleteFileA(output.c_str());
}

// Run only by the test above, in a program of its own.
TEST(HangWatchTest, DISABLED_NeverEnds) {
    Sleep(INFINITE);
}

}  // namespace
