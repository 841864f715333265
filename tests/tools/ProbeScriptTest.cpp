// The Wine probe's wrapper (tests/windows/probe.sh) decides its CTest entry's verdict from the
// probe's exit status, its last line (written once the whole table is) and its table against the
// one in docs/development.md. Here it runs over stand-ins for the Wine runner, which writes the
// docs' table (or one that differs) and a given last line and ends with a given status, and for
// ffmpeg, which only makes its output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tools/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    int status;         // the probe's exit status as Wine's runner gives it
    const char* ended;  // its last line's verdict ("passed", "failed"), "" when it has none
    bool sameTable;     // whether its table's verdicts are the docs' ones
    int verdict;        // the entry's exit status
    const char* kept;   // what the entry's line in test-results holds
};

TEST(ProbeScript, TheEntryFollowsTheProbesLastLineTheTableAndTheExitStatus) {
    const fs::path root = fs::path(testing::TempDir()) / "probe-script";
    fs::remove_all(root);
    for (const char* folder : {"tests/windows", "scripts", "docs", "bin", "build"})
        fs::create_directories(root / folder);
    fs::copy_file(VELK_SOURCE_DIR "/tests/windows/probe.sh", root / "tests/windows/probe.sh");
    fs::copy_file(VELK_SOURCE_DIR "/docs/development.md", root / "docs/development.md");
    // The stand-in writes the table where the probe would (its last argument, a Z: path with back
    // slashes): the docs' rows, or the first of them turned the other way.
    std::ofstream(root / "scripts/wine-env.sh") << R"(#!/usr/bin/env bash
out=$(printf '%s' "${@: -1}" | sed 's/^Z://; s/\\/\//g')
here=$(cd "$(dirname "$0")/.." && pwd)
sed -n '/^| Component | Probe | Under Wine | Required | Detail |$/,/^$/p' \
    "$here/docs/development.md" | grep '^|' >"$out"
[ "$SAME" = 1 ] || sed -i '3s/| real |/| falls back |/' "$out"
[ -z "$ENDED" ] || echo "wine_probe: ran to its end, $ENDED"
exit $STATUS
)";
    std::ofstream(root / "bin/ffmpeg") << "#!/bin/sh\nfor last; do :; done\n: >\"$last\"\n";
    fs::permissions(root / "bin/ffmpeg", fs::perms::owner_all, fs::perm_options::add);
    const Case cases[] = {
        {"a clean run", 0, "passed", true, 0, "every required component real"},
        {"killed by Wine after a clean run", 137, "passed", true, 0,
         "then killed by Wine as it left"},
        {"killed by Wine after a failing run", 137, "failed", true, 1,
         "FAILED: a required component is not real"},
        {"killed by Wine before its end", 137, "", true, 1,
         "FAILED: the probe did not run to its end (exit status 137)"},
        {"stopped waiting for a component", 124, "", true, 1,
         "FAILED: the probe did not run to its end (exit status 124)"},
        {"a failing run", 1, "failed", true, 1, "FAILED: a required component is not real"},
        {"a table the docs do not give", 0, "passed", false, 1,
         "FAILED: the table in docs/development.md differs from the probe's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const program_run::Result run =
            program_run::Run(root, "bash", "tests/windows/probe.sh build probe.exe", 120,
                             "PATH=\"$PWD/bin:$PATH\" STATUS=" + std::to_string(c.status) +
                                 " ENDED='" + c.ended + "' SAME=" + (c.sameTable ? "1" : "0"));
        EXPECT_EQ(run.exitCode, c.verdict) << run.output << run.errors;
        const std::string kept =
            program_run::ReadText(root / "build/test-results/windows_wine-probe.txt");
        EXPECT_NE(kept.find(c.kept), std::string::npos) << kept;
    }
    fs::remove_all(root);
}

}  // namespace
