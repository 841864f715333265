// The sanitizer build's leak suppressions name only the system's own libraries, so that a leak of
// ours is still reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sys/wait.h>
#endif

namespace {

TEST(LeakSuppressionTest, EveryEntryNamesASystemLibraryFile) {
    std::ifstream file(VELK_SOURCE_DIR "/scripts/lsan-suppressions.txt");
    ASSERT_TRUE(file.good());
    // "leak:" and a shared library's file name: a function's or a source file's name would hide
    // leaks of ours that pass through it.
    const std::regex entry(R"(leak:lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)*)");
    int entries = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
        EXPECT_EQ(line.find("velk"), std::string::npos) << line;
        ++entries;
    }
    EXPECT_GT(entries, 0);
}

#if defined(__SANITIZE_ADDRESS__)
[[gnu::noinline]] void LoseABlock() {
    char* block = new char[4096];
    block[0] = 1;
    asm volatile("" : : "r"(block) : "memory");
}

// The leak check fails the process: with AddressSanitizer's exit code (1) in this build, with
// LeakSanitizer's own (23) when it runs alone; never with the 0 the program asked for.
bool ExitedWithAFailure(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

TEST(LeakSuppressionTest, ALeakOfOursIsStillReported) {
    // The suppressions of the tests' environment are in force here too.
    EXPECT_EXIT(
        {
            LoseABlock();
            std::exit(0);
        },
        ExitedWithAFailure, "Direct leak of 4096 byte");
}
#endif

}  // namespace
