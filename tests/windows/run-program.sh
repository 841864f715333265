#!/usr/bin/env bash
# Runs one CTest entry's Windows test program in the build's Wine (scripts/wine-env.sh) and keeps
# its counts: the program (tests/windows/RunSummary.cpp) writes its line of passed, failed and
# skipped tests into BUILD_DIR/test-results/ENTRY.txt; the entry fails when that line says FAILED
# (a skip that tests/windows/expected-skips.txt does not explain, or no test run). A program that
# ends without writing its line (a crash, a hang ended by its limit) gets a line saying so.
# make.sh prints every line after the Windows tests, so that CI's log shows each program even
# when it passes. Wine's server ends with SIGKILL a process whose Linux side has not left within a
# second of its last thread's end (the Linux libraries' exit handlers on a loaded machine; the one
# found to take that long, Mesa's shader cache writer, is switched off in scripts/wine-env.sh): a
# program killed so after writing a line with no failure keeps its tests' verdict, and its line
# says what happened.
#   run-program.sh BUILD_DIR ENTRY PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
entry=$2
shift 2
results=$build/test-results
mkdir -p "$results"
summary=$results/${entry//\//_}.txt
rm -f "$summary"
# Wine sees the Linux file system as drive Z:.
export VELK_RUN_SUMMARY="Z:${summary//\//\\}" VELK_RUN_NAME=$entry
rc=0
bash "$here/../../scripts/wine-env.sh" run "$build" "$@" || rc=$?
if [ ! -s "$summary" ]; then
    echo "$entry: ended without its counts (exit status $rc)" | tee "$summary"
    [ $rc != 0 ] || rc=1
elif [ $rc = 137 ] && grep -q " 0 failed, " "$summary" && ! grep -q "FAILED: " "$summary"; then
    sed -i '1s/$/ (then killed by Wine as it left: SIGKILL after its run)/' "$summary"
    cat "$summary"
    rc=0
elif grep -q "FAILED: " "$summary" && [ $rc = 0 ]; then
    # No test failed, but a skip was not explained or no test ran.
    rc=1
fi
exit $rc
