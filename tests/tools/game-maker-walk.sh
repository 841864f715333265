#!/usr/bin/env bash
# The walk of docs/tools.md ("A game of your own, from the demo"), run as a new game maker pastes
# it: every command of that section's command blocks, as the page gives it, in a scratch folder
# that stands for the top of the tree (its "build" and "demo" are links to the real ones). The
# build commands are left out: the test's own build has made the tools. Then the effect is checked
# where the player shows it: the frames the replay captured against the reviewed frames of the
# demo (tests/tools/demo-frames/) differ exactly where the walk changed the game.
#
#   game-maker-walk.sh SOURCE_DIR BUILD_DIR PYTHON   (PYTHON: one with Pillow)
set -euo pipefail
source_dir=$1
build_dir=$2
python=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velk_walk_XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
ln -s "$build_dir" build
ln -s "$source_dir/demo" demo

# The section's command lines (indented by four blanks), a line ending in "\" joined with the next.
commands=$(awk '
    /^## A game of your own, from the demo/ { inside = 1; next }
    /^## / { inside = 0 }
    inside && /^    / {
        line = substr($0, 5)
        if (pending != "") line = pending " " line
        if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
        pending = ""
        print line
    }' "$source_dir/docs/tools.md")
[ -n "$commands" ] || { echo "no commands found in docs/tools.md's walk"; exit 1; }

ran=0
while IFS= read -r command; do
    case $command in
        "bash make.sh"* | "cmake --build"*) echo "(built by the test's build) $command"; continue ;;
    esac
    echo "\$ $command"
    if ! bash -c "$command" >"walk-step.txt" 2>&1; then
        cat walk-step.txt
        echo "FAILED: this command of the walk fails when pasted: $command"
        exit 1
    fi
    cat walk-step.txt
    cat walk-step.txt >>walk-output.txt
    ran=$((ran + 1))
done <<<"$commands"
echo "ran $ran commands of the walk"

fail() {
    echo "FAILED: $*"
    exit 1
}
# The data's build found every picture and sound it names (they were copied first).
grep -q "files the game names are not in" walk-output.txt &&
    fail "velk-gamedata build listed missing files in the walk"
# The game played from its archive alone, and the run wrote nothing into the game folder.
[ "$(ls -A mygame | sort | tr '\n' ' ')" = "Data.velk Game.json " ] ||
    fail "the game folder holds $(ls -A mygame | tr '\n' ' ')"
grep -q "^playing the game in $scratch/mygame/ from the replay demo.replay: 3340 frames" \
    walk-output.txt || fail "the replay's run did not say what it played"
grep -q "^played 3340 frames" walk-output.txt || fail "the replay did not play to its end"
grep -q "^  SaveData01.sav, " walk-output.txt || fail "the run named no save"
[ -s mygame-frames/SaveData01.sav ] || fail "the run's save was not copied into mygame-frames"
# Building the data alone into an empty folder says which pictures and sounds are left out.
build/tools/gamedata/velk-gamedata build mygame/Game.json bare-data 2>bare.txt
grep -q "files the game names are not in bare-data" bare.txt ||
    fail "a build without the pictures and sounds did not say so: $(cat bare.txt)"

# The frames: the title's picture is the panorama; the flowers above the save point (tiles 3 and
# 4 of row 2) are grass; the villager's first words changed inside the message window. Nothing else
# differs from the demo's reviewed frames.
"$python" - "$source_dir/tests/tools/demo-frames" mygame-frames mygame-data/Picture/Panorama.png <<'EOF'
import sys
from PIL import Image, ImageChops

expected_dir, actual_dir, panorama = sys.argv[1:4]
failures = []


def frames(number):
    name = "frame-%05d.png" % number
    return (Image.open("%s/%s" % (expected_dir, name)).convert("RGB"),
            Image.open("%s/%s" % (actual_dir, name)).convert("RGB"))


def differing(a, b):
    """The differing pixels' positions."""
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v else 0)
    width = diff.size[0]
    return [(i % width, i // width) for i, v in enumerate(diff.getdata()) if v]


def inside(point, boxes):
    return any(l <= point[0] < r and t <= point[1] < b for (l, t, r, b) in boxes)


flowers = (96, 64, 160, 96)
message = (8, 290, 632, 474)

# Frame 100, the title: the top of the screen, above the choice window, is the panorama.
expected, actual = frames(100)
top = (0, 0, 640, 120)
title = Image.open(panorama).convert("RGB")
if actual.crop(top).tobytes() != title.crop(top).tobytes():
    failures.append("frame 100 does not show the panorama as the title's picture")
if actual.crop(top).tobytes() == expected.crop(top).tobytes():
    failures.append("frame 100 still shows the demo's title picture")

# Frame 380, the village: only the two flower tiles changed.
expected, actual = frames(380)
points = differing(expected, actual)
if not points:
    failures.append("frame 380 shows the flowers as before")
outside = [p for p in points if not inside(p, [flowers])]
if outside:
    failures.append("frame 380 differs outside the two tiles, first at %s" % (outside[:5],))

# Frame 700, the villager's first words: the message window's text changed, and the two tiles.
expected, actual = frames(700)
points = differing(expected, actual)
in_message = [p for p in points if inside(p, [message])]
if not in_message:
    failures.append("frame 700 shows the villager's words as before")
# The English line ("Villager: "Hello, ..."), the second of the message.
lines = sorted({y for (_, y) in in_message})
if lines and not (330 <= lines[0] and lines[-1] < 380):
    failures.append("frame 700 differs in rows %d to %d of the message window" % (lines[0], lines[-1]))
outside = [p for p in points if not inside(p, [flowers, message])]
if outside:
    failures.append("frame 700 differs outside the message and the tiles, first at %s" % (outside[:5],))

for failure in failures:
    print("FAILED: " + failure)
if failures:
    sys.exit(1)
print("the title's picture, the two tiles and the villager's words reached the player")
EOF
