#!/usr/bin/env bash
# The README's command blocks, run as a player pastes them: every command line of every block
# (indented by four blanks), in a scratch folder that stands for the top of the tree and with a
# scratch home folder, headless. Its "demo" is a link to the real one and "build/tools" to the
# test's build; the player and the demo are copies, so that what a run writes beside them stays in
# the scratch folder. What the README says of each command is checked where it shows:
#   - `bash make.sh play` (without a display) runs what make.sh runs once it has built, and every
#     path it prints can be pasted where it was run; the demo's counters are named in words;
#   - `bash make.sh test` and `build` are the test's own build: not run again;
#   - a command that plays a game (`build/runtime/Game GAME_FOLDER`) plays until it is ended: it
#     is ended with Ctrl+C (SIGINT) once it says that it plays without a window, and it wrote its
#     files into its game folder and nowhere else;
#   - `--help` prints the usage;
#   - the block that plays Game.exe through Wine runs in the Windows build's test (mode windows),
#     in a place of the build's Wine (scripts/wine-env.sh), with the demo's replay given to the
#     player in the environment so that it plays 300 frames and ends; the Linux mode leaves that
#     block to it.
#
#   readme-commands.sh linux SOURCE_DIR BUILD_DIR
#   readme-commands.sh windows SOURCE_DIR LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
mode=$1
source_dir=$(cd "$2" && pwd)
build_dir=$(cd "$3" && pwd)
windows_dir=${4:+$(cd "$4" && pwd)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velk_readme_XXXXXX")
game_pid=
cleanup() {
    if [ -n "$game_pid" ]; then kill -KILL "$game_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"
mkdir -p home build/runtime
export HOME=$scratch/home
ln -s "$source_dir/demo" demo
ln -s "$build_dir/tools" build/tools
ln "$build_dir/runtime/Game" build/runtime/Game 2>/dev/null || cp "$build_dir/runtime/Game" build/runtime/
cp -r "$build_dir/runtime/Demo" build/runtime/
if [ -n "$windows_dir" ]; then ln -s "$windows_dir" build-windows; fi
# Headless, as on a server: no display, sound into nothing.
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER=dummy

fail() {
    echo "FAILED: $*"
    exit 1
}

# The blocks: one command per line, a line ending in "\" joined with the next, a blank line
# between blocks.
blocks=$(awk '
    /^    / {
        line = substr($0, 5)
        if (pending != "") line = pending " " line
        if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
        pending = ""
        print line
        inside = 1
        next
    }
    inside { print ""; inside = 0 }' "$source_dir/README.md")
[ -n "$blocks" ] || fail "no command blocks found in README.md"

# play_until_ended COMMAND: runs a command that plays a game, and ends it with Ctrl+C once it has
# said that it plays without a window (in the game's language; waiting for that line itself, for
# at most five minutes).
play_until_ended() {
    # With job control on, the game is not started with Ctrl+C ignored, as a script's background
    # commands otherwise are.
    set -m
    bash -c "exec $1" >game-output.txt 2>game-errors.txt &
    game_pid=$!
    set +m
    local waited=0
    until grep -q -e "no display: the game plays without a window" \
        -e "ゲームはウィンドウなしで実行されます" game-errors.txt; do
        kill -0 "$game_pid" 2>/dev/null || { cat game-errors.txt; fail "ended by itself: $1"; }
        [ $waited -lt 3000 ] || fail "did not say within five minutes that it plays: $1"
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -INT "$game_pid"
    local status=0
    wait "$game_pid" || status=$?
    game_pid=
    # Ended by the signal, or by the quit the signal asked for.
    [ $status = 130 ] || [ $status = 0 ] ||
        { cat game-errors.txt; fail "Ctrl+C did not end it ($status): $1"; }
}

# check_play_summary OUTPUT: every path the headless play printed lies where it says.
check_play_summary() {
    local output=$1
    grep -q "^played 3340 frames" "$output" || fail "make.sh play did not play the replay to its end"
    grep -q "variable [0-9]" "$output" && fail "make.sh play names a counter by its number"
    for counter in "  coins: " "  answer given to the villager: " "  chest: opened" \
        "  times through the house's door: " "  where the player stands: column "; do
        grep -qF "$counter" "$output" || fail "make.sh play does not name \"$counter\""
    done
    # Paths: a word with a "/" in it or ending in a file's extension, stripped of punctuation.
    local paths
    paths=$(grep -oE "[A-Za-z0-9_./~-]*/[A-Za-z0-9_./-]*|[A-Za-z0-9_./-]+\.(png|sav|replay|json)" \
        "$output" | sed 's/[.,:;)]*$//' | sort -u)
    [ -n "$paths" ] || fail "make.sh play printed no path"
    local path
    while IFS= read -r path; do
        case $path in
            # The pictures and the save are named by their folder on their own line.
            SaveData*.sav) path=build/demo-play/$path ;;
        esac
        # A folder files go into may not be there yet; the folder it would be in is.
        [ -e "$path" ] || [ -d "$(dirname "$path")" ] ||
            fail "make.sh play printed a path that is not there from where it ran: $path"
    done <<<"$paths"
}

ran=0
block=()
run_block() {
    [ ${#block[@]} -gt 0 ] || return 0
    local wine=0 command
    for command in "${block[@]}"; do
        case $command in *wine* | *build-windows*) wine=1 ;; esac
    done
    if [ "$mode" = linux ] && [ $wine = 1 ]; then
        echo "(the Windows build's test runs this block) ${block[*]}"
        block=()
        return 0
    fi
    if [ "$mode" = windows ] && [ $wine = 0 ]; then
        block=()
        return 0
    fi
    for command in "${block[@]}"; do
        echo "\$ $command"
        case $command in
            "bash make.sh test" | "bash make.sh build")
                echo "(the test's own build)"
                ;;
            "bash make.sh play")
                bash "$source_dir/scripts/play-demo.sh" build . >play-output.txt 2>&1 ||
                    { cat play-output.txt; fail "$command"; }
                cat play-output.txt
                check_play_summary play-output.txt
                ;;
            *"wine Game.exe"*)
                # The place's Wine; the demo's replay plays 300 frames, then the player ends.
                local replay=$scratch/demo.replay
                build/tools/gamedata/velk-gamedata replay demo/Replay.json "$replay" >/dev/null
                VELK_REPLAY_FILE="Z:${replay//\//\\}" VELK_REPLAY_FRAMES=300 \
                    VELK_REPLAY_OUT="Z:${scratch//\//\\}\\wine-run" \
                    bash "$source_dir/scripts/wine-env.sh" shell "$windows_dir" "$command" ||
                    fail "$command"
                grep -q "^played 300 frames" wine-run/replay-run.txt ||
                    { cat wine-run/replay-run.txt; fail "Game.exe did not play the demo"; }
                grep -q "^Start=0" ~/velk-windows/Game.ini || fail "Game.exe wrote no Game.ini"
                ;;
            build/runtime/Game*--help* | build/runtime/Game*-h*)
                bash -c "$command" >help.txt 2>&1 || { cat help.txt; fail "$command"; }
                grep -q "^Usage: Game \[GAME_FOLDER\]" help.txt || fail "no usage from $command"
                ;;
            build/runtime/Game*)
                play_until_ended "$command"
                ;;
            *)
                bash -c "$command" || fail "$command"
                ;;
        esac
        ran=$((ran + 1))
    done
    block=()
}
while IFS= read -r command; do
    if [ -z "$command" ]; then
        run_block
    else
        block+=("$command")
    fi
done <<<"$blocks"
run_block
echo "ran $ran commands of the README"

if [ "$mode" = linux ]; then
    # The game folder the README plays holds what it says: its settings beside its data; the
    # player's own folder got nothing of that game.
    [ -f home/Games/MyGame/Game.ini ] || fail "the game folder got no Game.ini"
    [ ! -e build/runtime/Game.ini ] || fail "the player's folder got a Game.ini"
fi
