#!/usr/bin/env bash
# Plays the built demo game, as `bash make.sh play` does once it has built the player:
#   play-demo.sh BUILD_DIR [FROM_DIR]
# With a display the demo opens in a window. Without one its bundled replay plays headless on a
# virtual clock, on a copy of the demo in BUILD_DIR/demo-play, and a summary says what it played,
# where its pictures and save went and what the demo's counters hold at the end. Every path it
# prints can be pasted in FROM_DIR (the folder make.sh was run from; by default the current one):
# relative to that folder when the file lies inside it, else in full.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
from=$(cd "${2:-.}" && pwd)

# shown PATH: the path as the user can paste it in FROM_DIR.
shown() {
    local full
    full=$(realpath -m "$1")
    case $full in
        "$from") echo "." ;;
        "$from"/*) echo "${full#"$from"/}" ;;
        *) echo "$full" ;;
    esac
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    cd "$build/runtime"
    exec ./Game -f Demo
fi

# No display: the bundled replay, played on a virtual clock. It plays on a copy of the demo
# (velk-replay copies the game folder again and writes nothing into it), so that the saves it
# writes replace none of the player's.
out=$build/demo-play
rm -rf "$out"
mkdir -p "$out/game"
cp -r "$build/runtime/Demo" "$out/game/"
"$build/tools/gamedata/velk-gamedata" replay "$root/demo/Replay.json" "$out/demo.replay"
cat <<EOF
There is no display, so the demo plays by itself from its bundled replay, with no window and no
sound, on a copy of the game, so that your own saves stay as they are:
  the replay:        $(shown "$root/demo/Replay.json")
  the game's copy:   $(shown "$out")/
  your own saves:    $(shown "$build/runtime/Save")/
It plays about a minute of the game in seconds: the title and New game, the chest, the villager's
question, the house with the elder and the notice board, the save point, the elder sending you
back to the title, and Continue, which loads the save just made. It writes pictures of six
moments (the title, the chest, the villager, the notice board, the save point, the village after
Continue) and copies the save the game wrote; at the end it shows the demo's counters as the save
loaded by Continue left them.

EOF
# The demo's counters by their variable ids, named in words.
words='
    /^the variables asked for/ { print "the demo'"'"'s counters at the end, after Continue loaded the save:"; next }
    $1 == "variable" && $3 == "=" {
        id = $2; v = $4
        if (id == 2000000) print "  coins: " v
        else if (id == 2000001) print "  answer given to the villager: " (v == 1 ? "Yes" : v == 2 ? "No" : "none (" v ")")
        else if (id == 2000002) print "  chest: " (v == 1 ? "opened" : "closed")
        else if (id == 2000003) print "  times through the house'"'"'s door: " v
        else if (id == 2000004) print "  the elder'"'"'s counter (3 for each talk with him): " v
        else if (id == 9180000) x = v
        else if (id == 9180001) print "  where the player stands: column " x ", row " v " (in tiles)"
        else print
        next
    }
    { print; fflush() }'
cd "$from"
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$build/tools/replay/velk-replay" \
    "$(shown "$out/game")" "$(shown "$out/demo.replay")" \
    --capture 100,380,700,1820,2410,3300 --out "$(shown "$out")" \
    --variables 2000000,2000001,2000002,2000003,2000004,9180000,9180001 -- -f Demo |
    awk "$words"
