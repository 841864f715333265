#!/usr/bin/env bash
# Runs the Wine probe: makes its fixtures (a GIF and an ICO with Debian's Pillow, short sounds and movies
# in the formats the library's movie and sound paths meet, with ffmpeg), runs wine_probe.exe in
# the build's Wine (scripts/wine-env.sh) and prints the table it writes. It fails when a required
# component is not real (the probe's own verdict), and when the table in docs/development.md of what Wine makes
# real says otherwise than the probe: its rows are the probe's, less the Detail column,
# which holds measured figures. To take the probe's table into docs/development.md, replace its
# table with build-windows/wine-probe.md. The verdict line goes to BUILD_DIR/test-results/ too
# (make.sh prints those lines).
#   probe.sh BUILD_DIR PROBE_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
exe=$2
media=$build/probe-media
rm -rf "$media"
mkdir -p "$media"
/usr/bin/python3 - "$media" <<'PY'
import sys
from PIL import Image
image = Image.new("RGB", (4, 3), (0, 0, 255))
image.putpixel((0, 0), (255, 0, 0))
image.save(sys.argv[1] + "/probe.gif")
image.save(sys.argv[1] + "/probe.ico", sizes=[(4, 3)])
PY
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
tone=(-f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100")
picture=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=1")
ff "${tone[@]}" -c:a pcm_s16le "$media/probe.wav"
ff "${tone[@]}" -c:a libmp3lame -b:a 64k "$media/probe.mp3"
ff "${tone[@]}" -c:a wmav2 -b:a 64k "$media/probe.wma"
ff "${tone[@]}" -c:a libvorbis "$media/probe-audio.ogg"
ff "${tone[@]}" -c:a aac -b:a 64k "$media/probe.m4a"
ff "${picture[@]}" -c:v mpeg1video "$media/probe.mpg"
ff "${picture[@]}" -c:v mjpeg "$media/probe-mjpeg.avi"
ff "${picture[@]}" -c:v rawvideo -pix_fmt bgr24 "$media/probe-raw.avi"
ff "${picture[@]}" -c:v libx264 -pix_fmt yuv420p "$media/probe-h264.mp4"
ff "${picture[@]}" -c:v wmv2 "$media/probe.wmv"
ff "${picture[@]}" -c:v libtheora "$media/probe-theora.ogv"
# Wine sees the Linux file system as drive Z:.
windows_media="Z:$(tr / '\\' <<<"$media")"
rm -f "$build/wine-probe.md"
# A component that never answers (Wine without a sound device may wait for ever) ends the probe
# after seven minutes (a whole run takes under a minute on a quiet machine; at a load average of
# 40 it took over three, its media playing in real time among the rest); the rows written before
# it stand, the table says where it stopped, and the probe fails.
rc=0
WINE_ENV_TIMEOUT=420 bash "$here/../../scripts/wine-env.sh" run "$build" "$exe" "$windows_media" \
    "Z:$(tr / '\\' <<<"$build/wine-probe.md")" >"$build/wine-probe.log" 2>&1 || rc=$?
cat "$build/wine-probe.log"
# Wine's server kills with SIGKILL (137) a process whose Linux side has not ended a second after
# its last thread (the Linux libraries' exit handlers under a loaded machine; wine-env.sh switches
# off the one found slow, Mesa's shader cache): a probe killed so after its line saying it ran to
# its end keeps the verdict that line gives.
ended=$(tr -d '\r' <"$build/wine-probe.log" | sed -n 's/^wine_probe: ran to its end, //p' | tail -n 1)
killed_after_end=""
if [ $rc = 137 ] && [ -n "$ended" ]; then
    killed_after_end=" (then killed by Wine as it left: SIGKILL after its run)"
    if [ "$ended" = passed ]; then rc=0; else rc=1; fi
fi
if [ $rc = 124 ]; then
    echo "| (the next component) | | no answer | yes | the probe stopped waiting after 420 s |" \
        >>"$build/wine-probe.md"
fi
cat "$build/wine-probe.md"
# The table's rows without their Detail column.
verdicts() { grep '^| ' | grep -v '^| Component |' | cut -d'|' -f2-5; }
readme_rows=$(sed -n '/^| Component | Probe | Under Wine | Required | Detail |$/,/^$/p' \
    "$here/../../docs/development.md" | verdicts)
probe_rows=$(verdicts <"$build/wine-probe.md")
verdict="windows/wine-probe: $(grep -c '| real |' "$build/wine-probe.md") real, \
$(grep -c '| falls back |' "$build/wine-probe.md") falling back"
if [ -z "$ended" ]; then
    verdict="$verdict, FAILED: the probe did not run to its end (exit status $rc)"
    rc=1
elif [ $rc != 0 ]; then
    verdict="$verdict, FAILED: a required component is not real (exit status $rc)"
    rc=1
elif [ "$readme_rows" != "$probe_rows" ]; then
    echo "The table of what Wine makes real in docs/development.md differs from the probe's (< docs, > probe):"
    diff <(echo "$readme_rows") <(echo "$probe_rows") || true
    verdict="$verdict, FAILED: the table in docs/development.md differs from the probe's"
    rc=1
else
    verdict="$verdict; every required component real, as the table in docs/development.md says"
fi
verdict="$verdict$killed_after_end"
mkdir -p "$build/test-results"
echo "$verdict" | tee "$build/test-results/windows_wine-probe.txt"
exit $rc
