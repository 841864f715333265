#!/usr/bin/env bash
# The headless Wine the Windows tests run in, one per build folder:
#   wine-env.sh start DIR   starts Xvfb, makes the 64-bit prefix DIR/wineprefix once, and keeps a
#                           long-lived wineserver (a test process then starts in about 2 s)
#   wine-env.sh run DIR PROGRAM [ARGS...]   runs a Windows program there, its exit status kept
#   wine-env.sh stop DIR    ends that wineserver and that Xvfb
# Xvfb is always up before the first Wine process: a Wine process started without DISPLAY breaks
# every later device creation until the server is ended. Output goes to files, never through a
# pipe, since the Wine server inherits a pipe and a reader would wait for it.
set -euo pipefail
cmd=$1
dir=$(cd "$2" && pwd)
shift 2
state=$dir/wine-env
export WINEPREFIX=$dir/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs: the tests need neither. No debugger either: a crashing
# program would otherwise wait in winedbg for ever instead of ending with its fault.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A sound device that plays into nothing, as SDL's dummy driver is for the Linux tests: the
# machine has no sound card, and without a default ALSA device Wine offers no output at all
# (WASAPI finds no endpoint, DirectSound fails), so the library's sound module could not start.
export ALSA_CONFIG_PATH=$state/asound.conf

case "$cmd" in
start)
    "$0" stop "$dir" || true
    mkdir -p "$state"
    printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n' >"$state/asound.conf"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" \
        </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
        [ -s "$state/display" ] && break
        sleep 0.1
    done
    [ -s "$state/display" ] || { echo "wine-env: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(cat "$state/display")
    if [ ! -f "$WINEPREFIX/.velk-ready" ]; then
        rm -rf "$WINEPREFIX"
        wineboot -i </dev/null >"$state/wineboot.log" 2>&1
        # wineboot leaves its server running for a while, and a second server for the prefix
        # refuses to start: wait for that one to end.
        wineserver -w </dev/null >/dev/null 2>&1
        touch "$WINEPREFIX/.velk-ready"
    fi
    wineserver -p </dev/null >/dev/null 2>&1
    ;;
run)
    export DISPLAY=:$(cat "$state/display")
    out=$(mktemp "$state/run-XXXXXX")
    rc=0
    wine "$@" </dev/null >"$out" 2>&1 || rc=$?
    cat "$out"
    rm -f "$out"
    exit $rc
    ;;
stop)
    if [ -d "$WINEPREFIX" ]; then wineserver -k </dev/null >/dev/null 2>&1 || true; fi
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid" "$state/display"
    fi
    ;;
*) echo "usage: wine-env.sh start|run|stop DIR ..." >&2; exit 2 ;;
esac
