#!/usr/bin/env bash
# Installs, with apt-get, every Debian package of the given lists that is not installed yet:
#   install-deps.sh [play|all]
# play: debian-packages-play.txt, what building the Linux player and playing need;
# all (the default): that list and debian-packages.txt, what the tests, the benchmarks, the Windows
# build and its tests, the fuzz build and the dead-state check need besides.
# With everything installed it asks dpkg once and does nothing else.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case "${1:-all}" in
    play) lists=("$here/debian-packages-play.txt") ;;
    all) lists=("$here/debian-packages-play.txt" "$here/debian-packages.txt") ;;
    *) echo "usage: install-deps.sh [play|all]" >&2; exit 2 ;;
esac
wanted=$(sed 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
# One query for every package; those not installed (or unknown to dpkg) are missing.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' $wanted 2>/dev/null |
    awk '$1 == "ii" { print $2 }' | sort -u || true)
mapfile -t missing < <(comm -23 <(echo "$wanted") <(echo "$installed"))
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
