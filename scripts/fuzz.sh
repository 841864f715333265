#!/usr/bin/env bash
# Runs every libFuzzer target (tests/fuzz/) for SECONDS of new executions each, in the fuzz build
# (clang, AddressSanitizer and UndefinedBehaviorSanitizer; made or brought up to date first):
#   fuzz.sh SECONDS [TARGET...]
# Each target starts from its seed corpus and past failures, copied into a scratch folder so that
# what it adds stays out of the tree, and runs JOBS targets side by side. It prints per target the
# inputs run, the inputs it added and what it found; any finding (a crash, a sanitizer report, a
# leak, an input slower than FUZZ_TIMEOUT seconds, default 60, or running out of memory) fails
# the run, and the input that found it is kept in the run's folder to be put into the target's
# regressions/ folder once mended.
# Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
jobs=${JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build-fuzz}
per_input=${FUZZ_TIMEOUT:-60}
targets=("$@")
if [ ${#targets[@]} = 0 ]; then
    mapfile -t targets < <(grep -o 'velk_fuzz_target(fuzz_[a-z0-9_]*' tests/fuzz/CMakeLists.txt |
        sed 's/.*(//')
fi

launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVELK_FUZZ=ON -DVELK_BUILD_BENCH=OFF \
        "${launcher[@]}" >/dev/null
fi
echo "Building ${#targets[@]} fuzz targets into $build/ ..."
log=$build/fuzz-build.log
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "The fuzz build failed; its whole output is in $log."
    exit 1
fi

# The options a target needs beyond the common ones (its inputs' size, its decoder's memory).
options() {
    case "$1" in
        fuzz_fonts) echo "-max_len=65536" ;;
        fuzz_sound) echo "-malloc_limit_mb=512" ;;
        fuzz_mediafoundation) echo "-max_len=16384" ;;
        fuzz_movie | fuzz_savefile | fuzz_zip) echo "-max_len=8192" ;;
        fuzz_looptext) echo "-max_len=1024" ;;
        fuzz_textcodes) echo "-max_len=512" ;;
    esac
}

programs=$(cd "$build/tests/fuzz" && pwd)
out=$(cd "$build" && pwd)/fuzz-run
rm -rf "$out"
mkdir -p "$out"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# The targets' temporary files (ZIP extractions, archives and fonts written out) go into a folder
# in memory where the system has one: writing and removing them on disk for every input took most
# of those targets' time. Each target has its own, removed at the end.
scratch=
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/velk-fuzz-XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-suppressions.txt:print_suppressions=0"
run_one() {  # run_one TARGET: its output in $out/TARGET.log, its findings in $out/TARGET/
    local target=$1 name=${1#fuzz_} work=$out/$1
    mkdir -p "$work/corpus"
    # fuzz_gamedata reads the data-file readers' inputs and has only regressions of its own.
    local seeds=tests/fuzz/$name
    [ -d "$seeds/corpus" ] || seeds=tests/fuzz/datafiles
    for folder in "$seeds/corpus" "tests/fuzz/$name/regressions"; do
        if [ -d "$folder" ]; then
            find "$folder" -maxdepth 1 -type f ! -name '.*' -exec cp -t "$work/corpus/" {} +
        fi
    done
    local temporary=${TMPDIR:-/tmp}
    if [ -n "$scratch" ]; then
        temporary=$scratch/$target
        mkdir -p "$temporary"
    fi
    # A target that stops answering is ended well after its time and counted as a finding.
    local code=0
    # shellcheck disable=SC2046
    (cd "$work" && TMPDIR=$temporary exec timeout -k 30 $((seconds + 600)) "$programs/$target" \
        -max_total_time="$seconds" -timeout="$per_input" -print_final_stats=1 \
        -artifact_prefix="$work/" $(options "$target") corpus) >"$out/$target.log" 2>&1 || code=$?
    echo $code >"$out/$target.status"
}

echo "Fuzzing each of ${#targets[@]} targets for $seconds s, $jobs side by side (output in $out):"
start=$SECONDS
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$target" &
done
wait
status=0
printf '  %-24s %12s %8s  %s\n' target executions added findings
for target in "${targets[@]}"; do
    code=$(cat "$out/$target.status" 2>/dev/null || echo "unknown")
    log=$out/$target.log
    touch "$log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
    found=$(find "$out/$target" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) \
        -printf '%f ' 2>/dev/null)
    if [ $code != 0 ] || [ -n "$found" ]; then
        status=1
        what=$(grep -m 1 -E "^==[0-9]+==ERROR|SUMMARY:|runtime error:|ERROR: libFuzzer" "$log" ||
            true)
        [ $code = 124 ] && what="it stopped answering"
        found="FOUND (exit status $code): ${found:-no input kept} ${what}"
    else
        found=none
    fi
    printf '  %-24s %12s %8s  %s\n' "$target" "${runs:-?}" "${added:-?}" "$found"
done
echo "Fuzzing took $((SECONDS - start)) s."
if [ $status != 0 ]; then
    echo "A finding's whole report is in $out/TARGET.log; its input is in $out/TARGET/."
fi
exit $status
