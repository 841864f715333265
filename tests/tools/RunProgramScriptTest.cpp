// The wrapper that runs each Windows test program under Wine (tests/windows/run-program.sh) decides
// the CTest entry's verdict from the program's exit status and its line of counts. Here it runs
// over a stand-in for the Wine runner that writes a given line and ends with a given status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tools/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    int status;        // the program's exit status as Wine's runner gives it
    const char* line;  // the counts line it wrote, or "" for none
    int verdict;       // the entry's exit status
    const char* kept;  // what the entry's line in test-results holds
};

TEST(RunProgramScript, TheEntryFollowsTheCountsAndTheExitStatus) {
    const fs::path root = fs::path(testing::TempDir()) / "run-program-script";
    fs::remove_all(root);
    fs::create_directories(root / "tests/windows");
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "build");
    fs::copy_file(VELK_SOURCE_DIR "/tests/windows/run-program.sh",
                  root / "tests/windows/run-program.sh");
    // The stand-in writes the line where the program would (a Z: path with back slashes).
    std::ofstream(root / "scripts/wine-env.sh") << R"(#!/usr/bin/env bash
path=$(printf '%s' "$VELK_RUN_SUMMARY" | sed 's/^Z://; s/\\/\//g')
[ -z "$LINE" ] || printf '%s: %s\n' "$VELK_RUN_NAME" "$LINE" >"$path"
exit $STATUS
)";
    const Case cases[] = {
        {"passed", 0, "3 passed, 0 failed, 0 skipped (0 expected)", 0, "3 passed, 0 failed"},
        {"failed", 1, "2 passed, 1 failed, 0 skipped (0 expected)", 1, "1 failed"},
        {"unexplained skip", 0, "2 passed, 0 failed, 1 skipped (0 expected), FAILED: unexplained",
         1, "FAILED: unexplained"},
        {"crashed before its line", 5, "", 5, "ended without its counts (exit status 5)"},
        {"killed by Wine after a clean run", 137, "3 passed, 0 failed, 0 skipped (0 expected)", 0,
         "then killed by Wine as it left"},
        {"killed by Wine after a failure", 137, "2 passed, 1 failed, 0 skipped (0 expected)", 137,
         "1 failed"},
        {"killed by Wine after an unexplained skip", 137,
         "2 passed, 0 failed, 1 skipped (0 expected), FAILED: unexplained", 137, "FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const program_run::Result run = program_run::Run(
            root, "bash", "tests/windows/run-program.sh build windows/x/0 program.exe", 60,
            "STATUS=" + std::to_string(c.status) + " LINE='" + c.line + "'");
        EXPECT_EQ(run.exitCode, c.verdict) << run.output << run.errors;
        const std::string kept = program_run::ReadText(root / "build/test-results/windows_x_0.txt");
        EXPECT_NE(kept.find(c.kept), std::string::npos) << kept;
    }
    fs::remove_all(root);
}

}  // namespace
