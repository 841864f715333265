#!/usr/bin/env bash
# The project's one entry point.
#   bash make.sh test   installs what is missing, builds everything and runs every test
#   bash make.sh build  installs what is missing and builds
#   bash make.sh bench  builds and runs the benchmarks (with the Windows build's device frame under
#                       Wine when that build is there)
#   bash make.sh tsan   builds under ThreadSanitizer (into build-tsan unless BUILD_DIR says
#                       otherwise) and runs the library's and the runtime's tests side by side in
#                       shards, three times each in a shuffled order; any warning or failure fails
#                       it (TSAN_SHARDS: shards per suite, TSAN_SEED: the shuffle's seed)
#   bash make.sh play   installs what is missing, builds, and plays the demo game: in a window when
#                       there is a display, otherwise its bundled replay headless, with a short
#                       summary (it runs no tests: that is make.sh test)
#   bash make.sh fuzz   builds the libFuzzer targets (clang, under AddressSanitizer and UBSan, into
#                       build-fuzz) and runs each for FUZZ_SECONDS (default 60) of new executions,
#                       JOBS side by side; a finding fails it (scripts/fuzz.sh)
#   bash make.sh deadstate  runs the dead-state tool (../shared/tools/deadstate.py, or $DEADSTATE)
#                       and prints what it finds that docs/unread-state.md does not list yet
# Environment: BUILD_DIR (default build), SANITIZE=1 for AddressSanitizer and UBSan,
# SANITIZE=thread for ThreadSanitizer, JOBS, FUZZ_SECONDS (test: also fuzz each target that long
# after the tests, as make.sh fuzz does), WINE_JOBS (test: the Windows entries side by side).
# build and test also make the Windows build (MinGW-w64, tested under Wine) in $BUILD_DIR-windows,
# after the Linux build's tests; WINDOWS=0 leaves it out (quick local loops: CI never sets it).
# Sanitizer builds are Linux only.
set -euo pipefail
# The folder make.sh was run from: play names its files as they can be pasted there.
from=$(pwd)
cd "$(dirname "${BASH_SOURCE[0]}")"
cmd=${1:-test}
if [ "$cmd" = tsan ]; then
    SANITIZE=thread
    build_dir=${BUILD_DIR:-build-tsan}
else
    build_dir=${BUILD_DIR:-build}
fi
jobs=${JOBS:-$(nproc)}
# Playing needs only the player's packages; everything else also builds and runs the tests.
if [ "$cmd" = play ]; then bash scripts/install-deps.sh play; else bash scripts/install-deps.sh all; fi
if [ "$cmd" = deadstate ]; then
    exec python3 scripts/unread-state.py
fi
if [ "$cmd" = fuzz ]; then
    JOBS=$jobs exec bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
sanitize=OFF
sanitize_thread=OFF
case "${SANITIZE:-0}" in
    1) sanitize=ON ;;
    thread) sanitize_thread=ON ;;
esac
# A compiler cache, where the machine has one, makes rebuilds and other checkouts cheap.
launcher=()
if command -v ccache >/dev/null; then
    # Paths under the tree are hashed relative to it, so another checkout of the tree hits too.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A build folder that play makes first holds the player without the tests (whose packages play
# does not install); every other command builds them.
parts=(-DVELK_BUILD_TESTS=ON -DVELK_BUILD_BENCH=ON)
if [ "$cmd" = play ]; then
    parts=()
    [ -f "$build_dir/CMakeCache.txt" ] || parts=(-DVELK_BUILD_TESTS=OFF -DVELK_BUILD_BENCH=OFF)
fi
# configure DIR ARGS...: configures the build folder unless it was configured with the same
# arguments before, since a configure takes seconds; Ninja configures again by itself when a
# CMake file or a globbed folder changes.
configure() {
    local dir=$1 stamp=$1/make-configure.args
    shift
    local args
    args=$(printf '%s\n' "$@" "CC=${CC:-}" "CXX=${CXX:-}")
    if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$args" ]; then
        return 0
    fi
    rm -f "$stamp"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    echo "$args" >"$stamp"
}
configure "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_SANITIZE=$sanitize \
    -DVELK_SANITIZE_THREAD=$sanitize_thread "${parts[@]}" "${launcher[@]}"
if [ "$cmd" = play ]; then
    # Only what the demo's play runs, and the build's output only when it fails: the player wants
    # the summary, not the compiler's lines.
    # Named as they can be pasted where make.sh was run.
    shown_build=$(realpath -m "$build_dir")
    shown_build=${shown_build#"$from"/}
    echo "Building the player and the demo game into $shown_build/ ..."
    log=$build_dir/play-build.log
    if ! cmake --build "$build_dir" -j "$jobs" --target Game demo velk-gamedata velk-replay \
        >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "The build failed; its whole output is in $shown_build/play-build.log."
        exit 1
    fi
    echo "Built."
else
    cmake --build "$build_dir" -j "$jobs"
fi
# The Windows build: the same sources cross-built with MinGW-w64 against libraries cross-built once
# into a cache outside the tree, tested under Wine. Its tools that run at build time come from the
# Linux build. It follows the Linux build's tests, so that their results come first.
windows=0
if [ "${WINDOWS:-1}" != 0 ] && [ "$sanitize$sanitize_thread" = OFFOFF ]; then
    case "$cmd" in build | test) windows=1 ;; esac
fi
win_dir=$build_dir-windows
build_windows() {
    mingw_prefix=$(JOBS=$jobs bash scripts/mingw-libs.sh)
    configure "$win_dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" \
        -DVELK_MINGW_PREFIX="$mingw_prefix" -DVELK_HOST_BUILD_DIR="$(cd "$build_dir" && pwd)" \
        "${launcher[@]}"
    cmake --build "$win_dir" -j "$jobs"
}
# How many Windows test entries run side by side: WINE_JOBS, or JOBS.
wine_jobs() { echo "${WINE_JOBS:-$jobs}"; }
# entry_times CTEST_LOG [KEEP]: each entry's seconds and name, longest first; KEEP keeps only that many.
# (awk reads to the end rather than head closing the pipe: under pipefail a closed pipe fails the
# whole run with 141.)
entry_times() {
    sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2 \1/p' "$1" |
        sort -rn | awk -v keep="${2:-0}" 'keep == 0 || NR <= keep { printf "  %8.1f s  %s\n", $1, $2 }'
}
case "$cmd" in
    build)
        if [ $windows = 1 ]; then build_windows; fi
        ;;
    test)
        export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
        status=0
        start=$SECONDS
        ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600 \
            2>&1 | tee "$build_dir/ctest.log" || status=$?
        echo "The Linux tests took $((SECONDS - start)) s; their longest entries:"
        entry_times "$build_dir/ctest.log" 15
        if [ $windows = 1 ]; then
            echo "The Windows build, and its tests under Wine:"
            build_windows
            # Each Windows test program sets its own limit; --timeout is for those that set none.
            rm -rf "$win_dir/test-results"
            start=$SECONDS
            # The Wine fixture starts no more places than run side by side (scripts/wine-env.sh).
            WINE_JOBS=$(wine_jobs) ctest --test-dir "$win_dir" -j "$(wine_jobs)" \
                --output-on-failure --timeout 600 \
                2>&1 | tee "$win_dir/ctest.log" || status=$?
            # Each program's (and shard's) own counts, passing ones too, and the probe's verdict
            # (tests/windows/run-program.sh, probe.sh).
            echo "The Windows test programs' counts:"
            cat "$win_dir"/test-results/*.txt 2>/dev/null || echo "  (none written)"
            echo "The Windows tests took $((SECONDS - start)) s; each entry's time:"
            entry_times "$win_dir/ctest.log"
        fi
        # Last, so that a log cut to its head and tail still names what failed.
        if [ $status != 0 ]; then
            echo "What failed:"
            logs=("$build_dir/ctest.log")
            if [ $windows = 1 ]; then logs+=("$win_dir/ctest.log"); fi
            for log in "${logs[@]}"; do
                [ -f "$log" ] || continue
                grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*|^\[  FAILED  \] .*\([0-9]+ ms\)$|^\[  HUNG    \]|^FAILED: ' \
                    "$log" | sed 's/^ */  /' | sort -u || true
            done
            if [ $windows = 1 ]; then
                grep -h "FAILED\|without its counts" "$win_dir"/test-results/*.txt 2>/dev/null |
                    sed 's/^/  /' || true
            fi
        fi
        if [ -n "${FUZZ_SECONDS:-}" ]; then
            JOBS=$jobs bash scripts/fuzz.sh "$FUZZ_SECONDS" || status=1
        fi
        exit $status
        ;;
    play)
        exec bash scripts/play-demo.sh "$build_dir" "$from"
        ;;
    tsan)
        # Both suites run side by side, each cut into shards (separate processes, as CTest runs
        # the tests), every shard three times in its own shuffled order. Warnings do not stop a
        # run (so that one run shows them all) but fail it at its end. Each process, the Game
        # processes the tests start and the death tests' children included, writes its reports to
        # its own file, so that none is lost in an output a test captures. The suppressions cover
        # only races inside the system's own libraries.
        export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
        shards=${TSAN_SHARDS:-$((jobs < 8 ? jobs : 8))}
        seed=${TSAN_SEED:-$((RANDOM % 99999 + 1))}
        root=$(pwd)
        out=$(cd "$build_dir" && pwd)/tsan-run
        rm -rf "$out"
        mkdir -p "$out"
        suites=(library_tests runtime_tests)
        echo "ThreadSanitizer: ${suites[*]}, $shards shards each, shuffled (seed $seed), 3 passes;" \
            "output in $out"
        start=$SECONDS
        pids=()
        names=()
        for suite in "${suites[@]}"; do
            for ((i = 0; i < shards; i++)); do
                name=$suite-$((i + 1))-of-$shards
                (
                    cd "$build_dir/tests"
                    export GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i
                    export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 \
suppressions=$root/scripts/tsan-suppressions.txt log_path=$out/$name.tsan \
${TSAN_OPTIONS:-}"
                    # A shard that hangs is stopped and counted as failed.
                    exec timeout -k 60 "${TSAN_TIMEOUT:-5400}" "./$suite" --gtest_shuffle \
                        --gtest_random_seed="$seed" --gtest_repeat=3 \
                        --gtest_death_test_style=threadsafe
                ) >"$out/$name.log" 2>&1 &
                pids+=($!)
                names+=("$name")
            done
        done
        status=0
        failed_shards=()
        for k in "${!pids[@]}"; do
            code=0
            wait "${pids[$k]}" || code=$?
            if [ $code != 0 ]; then
                status=1
                failed_shards+=("${names[$k]} (exit $code)")
            fi
        done
        echo "Finished in $((SECONDS - start)) s."
        warnings=$(cat "$out"/*.tsan.* 2>/dev/null | grep -c "WARNING: ThreadSanitizer" || true)
        if [ "$warnings" != 0 ]; then
            status=1
            echo "ThreadSanitizer warnings: $warnings, in:"
            for f in "$out"/*.tsan.*; do
                # The report's kind and the tests in its stacks.
                echo "  $f: $(grep -h -o "WARNING: ThreadSanitizer: [a-z -]*" "$f" | sort |
                    uniq -c | tr -s ' ' | paste -sd ';')"
                grep -h -o "[A-Za-z0-9_]*_Test::TestBody" "$f" | sort -u | sed 's/^/      /'
            done
        else
            echo "ThreadSanitizer warnings: 0"
        fi
        # A failed test is named once for each pass it failed in.
        failures=$(cat "$out"/*.log | grep -E "^\[  FAILED  \] .* \([0-9]+ ms\)$" |
            sed -E 's/^\[  FAILED  \] ([^ ,]+).*/\1/' | sort | uniq -c || true)
        if [ -n "$failures" ]; then
            status=1
            echo "Failed tests (times failed, of 3 passes):"
            echo "$failures"
        fi
        for f in "${failed_shards[@]}"; do
            log=$out/${f%% *}.log
            echo "Shard $f; its last test started: $(grep "^\[ RUN      \]" "$log" | tail -n 1)"
        done
        if [ $status = 0 ]; then
            echo "All shards passed, with no warning."
        else
            echo "To rerun a shard: cd $build_dir/tests && GTEST_TOTAL_SHARDS=$shards" \
                "GTEST_SHARD_INDEX=<shard - 1> ./<suite> --gtest_shuffle --gtest_random_seed=$seed" \
                "--gtest_repeat=3 --gtest_death_test_style=threadsafe"
        fi
        exit $status
        ;;
    bench)
        for b in "$build_dir"/bench/bench_*; do
            [ -x "$b" ] && "$b"
        done
        # The heavy frame on the software renderer and both devices of the Windows build, under
        # Wine, once that build is made (make.sh build): its draw calls, states and runs per frame.
        if [ "${WINDOWS:-1}" != 0 ] && [ -f "$win_dir/build.ninja" ]; then
            cmake --build "$win_dir" -j "$jobs" --target frame_devices
            devices=$win_dir/bench/frame_devices.exe
            bash scripts/wine-env.sh start "$win_dir" 1
            status=0
            bash scripts/wine-env.sh run "$win_dir" "$devices" | tr -d '\r' || status=$?
            bash scripts/wine-env.sh stop "$win_dir"
            exit $status
        fi
        ;;
    *) echo "usage: bash make.sh [test|build|bench|play|tsan|fuzz|deadstate]" >&2; exit 2 ;;
esac
