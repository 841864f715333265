#!/usr/bin/env bash
# The demo written in the older forms the player reads, each a game folder of its own (its data
# folder "Demo" with the built demo's pictures and sounds, ready for Game or Game.exe "-f Demo"):
#
#   OUT/newest/Demo        the demo as built: UTF-8 text, plain, the newest version of each kind;
#   OUT/codepage/Demo      every data file with its text in the game's code page, scrambled with
#                          seeds, in the newest version of its kind;
#   OUT/oldest/Demo.pak    every data file with its text in the code page, protected, in the
#                          oldest version of its kind that holds the demo, packed into an archive
#                          of the oldest key generation (10) with Shift-JIS names, partial Huffman
#                          coding and a stored head, under the extension ".pak" that the archive
#                          key file OUT/oldest/GameFile.bin names.
#
# The end-to-end tests play the older two with the demo's bundled replays, on Linux and under Wine,
# against the newest.
#
#   make-demo-forms.sh GAMEDATA_TOOL ARCHIVE_TOOL DEMO_JSON DEMO_FOLDER OUT
set -euo pipefail
gamedata=$1
archive=$2
document=$3
demo=$4
out=$5

rm -rf "$out"
mkdir -p "$out/newest" "$out/codepage" "$out/oldest"

cp -r "$demo" "$out/newest/Demo"

cp -r "$demo" "$out/codepage/Demo"
"$gamedata" build --text codepage --form scrambled --seeds 17,91,203 "$document" \
    "$out/codepage/Demo"

cp -r "$demo" "$out/oldest/Demo"
"$gamedata" build --text codepage --form protected --seeds 3,4,5 --oldest "$document" \
    "$out/oldest/Demo"
"$archive" pack "$out/oldest/Demo" "$out/oldest/Demo.pak" --generation 10 --charset sjis \
    --huffman-kb 1 --plain-head
rm -rf "$out/oldest/Demo"
printf '%s' '{"kind": "archivekey", "seed": 9, "data": {"key": "デモの鍵", "extension": "pak"}}' \
    >"$out/key.json"
"$gamedata" encode "$out/key.json" "$out/oldest/GameFile.bin"
rm "$out/key.json"
