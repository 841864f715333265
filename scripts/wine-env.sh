#!/usr/bin/env bash
# The headless Wine the Windows tests run in, for one build folder:
#   wine-env.sh start DIR [SLOTS]   makes the 64-bit prefix DIR/wineprefix once, and starts SLOTS
#                                   (default 1; at most WINE_JOBS when that is set) places to run
#                                   in: each an Xvfb display of its own, a copy of that prefix and a
#                                   long-lived wineserver for it (a test process then starts in
#                                   about 1 s, 6 s for the first in a place)
#   wine-env.sh run DIR PROGRAM [ARGS...]   runs a Windows program in a free place, its exit
#                                   status kept; it waits while every place is taken. With
#                                   WINE_ENV_TIMEOUT=SECONDS the program is ended after that long
#                                   (status 124); the wait for a place does not count.
#   wine-env.sh shell DIR COMMAND   runs a shell command in a free place as `run` runs a program:
#                                   its `wine` runs there (a page's command lines that call wine)
#   wine-env.sh stop DIR            ends every place's wineserver and Xvfb
# A program has its place to itself while it runs: programs side by side see neither each other's
# windows (the library refuses to start while a window of its class is on the desktop) nor each
# other's input focus, since each place is another wineserver on another display. A place's prefix
# shares the base prefix's files through hard links (its folders, and the files written while
# it runs, are its own); the registry and settings files, which Wine rewrites, are copies.
# Xvfb is always up before the first Wine process: a Wine process started without DISPLAY breaks
# every later device creation until the server is ended. Output goes to files, never through a
# pipe, since the Wine server inherits a pipe and a reader would wait for it.
set -euo pipefail
cmd=$1
dir=$(cd "$2" && pwd)
shift 2
state=$dir/wine-env
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=$dir/wineprefix
# VELK_WINEDEBUG sets Wine's debug channels when a fault needs them (+seh shows the log and exceptions).
export WINEARCH=win64 WINEDEBUG=${VELK_WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: the tests need neither. No debugger either: a crashing
# program would otherwise wait in winedbg for ever instead of ending with its fault.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A sound device that plays into nothing, as SDL's dummy driver is for the Linux tests: the
# machine has no sound card, and without a default ALSA device Wine offers no output at all
# (WASAPI finds no endpoint, DirectSound fails), so the library's sound module could not start.
export ALSA_CONFIG_PATH=$state/asound.conf
# No on-disk shader cache for Mesa, the GL under Wine's Direct3D. Each device's cache has a writer
# thread that Mesa runs at nice 19 and joins in an exit handler, after the program's last Windows
# thread has ended. On a loaded machine that thread waits seconds for a CPU, and Wine's server ends
# a process whose Linux side is still there a second after its last thread with SIGKILL (exit 137):
# traced at four busy loops per core, the exit hung in that join for 0.5 to 4.6 s, killed twice in
# four runs; without the cache it took 0.2 to 0.3 s every time, and the tests took as long (the
# cache saved no measurable compile time).
export MESA_SHADER_CACHE_DISABLE=true

stop_place() {  # stop_place FOLDER
    if [ -d "$1/prefix" ]; then
        WINEPREFIX=$1/prefix wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    if [ -f "$1/xvfb.pid" ]; then
        kill "$(cat "$1/xvfb.pid")" 2>/dev/null || true
        rm -f "$1/xvfb.pid" "$1/display"
    fi
}

case "$cmd" in
start)
    slots=${1:-1}
    # No more places than programs run side by side (WINE_JOBS, which make.sh gives CTest's -j):
    # a place's first program pays for starting Wine's services there (about 5 s), so a program
    # is better run in a place an earlier one has used.
    if [ -n "${WINE_JOBS:-}" ] && [ "$WINE_JOBS" -ge 1 ] && [ "$WINE_JOBS" -lt "$slots" ]; then
        slots=$WINE_JOBS
    fi
    "$0" stop "$dir" || true
    rm -rf "$state"/place-*
    mkdir -p "$state"
    printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n' >"$state/asound.conf"
    if [ ! -f "$base/.velk-ready-unmanaged" ]; then
        rm -rf "$base"
        # wineboot needs a display too (see above); a display of its own, ended afterwards.
        mkdir -p "$state/boot"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/boot/display" \
            </dev/null >"$state/boot/xvfb.log" 2>&1 &
        echo $! >"$state/boot/xvfb.pid"
        for _ in $(seq 100); do
            [ -s "$state/boot/display" ] && break
            sleep 0.1
        done
        [ -s "$state/boot/display" ] || { echo "wine-env: Xvfb did not start" >&2; exit 1; }
        DISPLAY=:$(cat "$state/boot/display") WINEPREFIX=$base wineboot -i </dev/null \
            >"$state/wineboot.log" 2>&1
        # The free faces of the Linux run stand for the Windows face names games ask for
        # (platform/fonts/face-names.txt), so that text draws as on Linux. Wine reads its font
        # replacements when a process starts: they are in the prefix before any test runs.
        {
            printf 'Windows Registry Editor Version 5.00\r\n\r\n'
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
            sed -n 's/^\([^#][^=]*[^ =]\) *= *\(.*[^ ]\) *$/"\1"="\2"\r/p' \
                "$root/platform/fonts/face-names.txt"
            # No window manager runs on the tests' displays, so none is left to manage Wine's
            # windows: Wine's X11 driver otherwise waits for one to withdraw each hidden window
            # and gives up after 2 s, at every end of the library (traced: "wait_for_withdrawn_state
            # ... wait timed out", 2.0 s of a 5.1 s Direct3D 11 test). Windows Wine does not hand
            # to a window manager are never waited for; nothing else manages them here either.
            printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
        } | iconv -f UTF-8 -t UTF-16 >"$state/settings.reg"
        DISPLAY=:$(cat "$state/boot/display") WINEPREFIX=$base \
            wine regedit /S "Z:${state//\//\\}\\settings.reg" </dev/null \
            >>"$state/wineboot.log" 2>&1
        # wineboot leaves its server running for a while: wait for it to end, so that the copies
        # below are of a prefix at rest.
        WINEPREFIX=$base wineserver -w </dev/null >/dev/null 2>&1
        stop_place "$state/boot"
        touch "$base/.velk-ready-unmanaged"
    fi
    for ((i = 0; i < slots; i++)); do
        place=$state/place-$i
        mkdir -p "$place/prefix"
        cp -al "$base/drive_c" "$place/prefix/"
        cp -a "$base/dosdevices" "$base/.update-timestamp" "$base"/*.reg "$place/prefix/"
        # The system's settings files are rewritten in place: copies too.
        for ini in "$base"/drive_c/windows/*.ini; do
            [ -f "$ini" ] && cp -p --remove-destination "$ini" "$place/prefix/drive_c/windows/"
        done
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$place/display" \
            </dev/null >"$place/xvfb.log" 2>&1 &
        echo $! >"$place/xvfb.pid"
    done
    for ((i = 0; i < slots; i++)); do
        place=$state/place-$i
        for _ in $(seq 100); do
            [ -s "$place/display" ] && break
            sleep 0.1
        done
        [ -s "$place/display" ] || { echo "wine-env: Xvfb did not start" >&2; exit 1; }
        WINEPREFIX=$place/prefix wineserver -p </dev/null >/dev/null 2>&1
    done
    ;;
run | shell)
    # The first free place; while every place is taken, the next that becomes free.
    place=
    while [ -z "$place" ]; do
        for candidate in "$state"/place-*; do
            [ -s "$candidate/display" ] || continue
            exec 9>"$candidate/lock"
            if flock -n 9; then
                place=$candidate
                break
            fi
            exec 9>&-
        done
        if [ -z "$place" ]; then
            compgen -G "$state/place-*/display" >/dev/null ||
                { echo "wine-env: not started (wine-env.sh start $dir)" >&2; exit 1; }
            sleep 1
        fi
    done
    export DISPLAY=:$(cat "$place/display") WINEPREFIX=$place/prefix
    out=$(mktemp "$state/run-XXXXXX")
    rc=0
    # The place stays taken until the program ends; nothing it starts holds the lock on.
    limit=()
    if [ -n "${WINE_ENV_TIMEOUT:-}" ]; then limit=(timeout "$WINE_ENV_TIMEOUT"); fi
    if [ "$cmd" = shell ]; then
        "${limit[@]}" bash -c "$1" </dev/null >"$out" 2>&1 9>&- || rc=$?
    else
        "${limit[@]}" wine "$@" </dev/null >"$out" 2>&1 9>&- || rc=$?
    fi
    cat "$out"
    rm -f "$out"
    exit $rc
    ;;
stop)
    # The single server and display of a build folder from before the places, too.
    if [ -d "$base" ]; then WINEPREFIX=$base wineserver -k </dev/null >/dev/null 2>&1 || true; fi
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid" "$state/display"
    fi
    # A server takes about 2.4 s to end, so the places end side by side (one after another, 23
    # took 59 s on a loaded machine).
    pids=()
    for place in "$state"/boot "$state"/place-*; do
        if [ -d "$place" ]; then
            stop_place "$place" &
            pids+=($!)
        fi
    done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    ;;
*) echo "usage: wine-env.sh start DIR [SLOTS] | run DIR PROGRAM [ARGS...] | shell DIR COMMAND |" \
    "stop DIR" >&2; exit 2 ;;
esac
