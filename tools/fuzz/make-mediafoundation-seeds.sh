#!/usr/bin/env bash
# Writes the seed corpus of the Media Foundation reader's fuzz target into the given folder: tiny
# files of every format the reader opens, made by ffmpeg. The first byte of a seed picks the path
# (see tests/fuzz/MediaFoundationFuzzEntry.h): 0 the library's sound converter, 1 the reader itself
# with sound and picture.
# Usage: make-mediafoundation-seeds.sh OUTPUT_FOLDER
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 OUTPUT_FOLDER" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.25")
picture=(-f lavfi -i "testsrc=size=32x24:rate=25:duration=0.2")
# Each seed is written whole into a temporary file of its own beside its name and renamed over
# it, as the other tools write (tools/common/ToolFiles.h): never into a file already there (a
# hard link keeps its bytes), never through a symbolic link.
make() {  # name mode ffmpeg-arguments...
    local name=$1 mode=$2 temporary
    shift 2
    ffmpeg -nostdin -v error -y "$@" "$work/$name"
    if [ -L "$out/$name" ] || [ -d "$out/$name" ]; then
        echo "$0: a symbolic link or a folder is in the way of $out/$name: not written" >&2
        exit 1
    fi
    temporary=$(mktemp "$out/.$name.XXXXXX")
    { printf "\\x$mode"; cat "$work/$name"; } >"$temporary"
    chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$temporary"
    mv -T -f "$temporary" "$out/$name"
}
make aac.m4a 00 "${tone[@]}" -c:a aac -b:a 16k
make wma1.wma 00 "${tone[@]}" -c:a wmav1 -b:a 32k
make wma2.wma 00 "${tone[@]}" -c:a wmav2 -b:a 32k
make tone.flac 00 "${tone[@]}" -c:a flac
make tone.mp3 00 "${tone[@]}" -c:a libmp3lame -b:a 16k
make h264-aac.mp4 01 "${picture[@]}" "${tone[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac \
    -b:a 16k -shortest
make mpeg4.avi 01 "${picture[@]}" -c:v mpeg4
make mjpeg.avi 01 "${picture[@]}" -c:v mjpeg -pix_fmt yuvj420p -q:v 20
make wmv1.wmv 01 "${picture[@]}" -c:v wmv1 -b:v 100k
make wmv2-wma.wmv 01 "${picture[@]}" "${tone[@]}" -c:v wmv2 -b:v 100k -c:a wmav2 -b:a 32k \
    -shortest
make mpeg1.mpg 01 "${picture[@]}" -c:v mpeg1video -f mpeg
