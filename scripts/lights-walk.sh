#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One calibration session across lights on a simulated board (board-sim
# reading its console from a FIFO): `calibrate lights --apply` under A, FL11
# and D65 (timed, captures included), then `verify --lights` under those and
# under lights the session never saw. The scene command writes the light and
# the scene to the board's console and waits SETTLE seconds (0.2) for it.
#
#   scripts/lights-walk.sh [--size WxH] [--camera NAME] [--smoothing S]
#
# Needs a host build (board-sim, tuning_server, tuning-cli); uses port 9390
# on 127.0.0.1 and a scratch directory (kept with KEEP=1).
set -euo pipefail
cd "$(dirname "$0")/.."
size=1920x1080 camera=D5100 smoothing=3
while [ $# -gt 0 ]; do
	case $1 in
	--size) size=$2 ;;
	--camera) camera=$2 ;;
	--smoothing) smoothing=$2 ;;
	*) echo "usage: $0 [--size WxH] [--camera NAME] [--smoothing S]" >&2; exit 2 ;;
	esac
	shift 2
done
width=${size%x*} height=${size#*x}
build=$PWD/build/host
cli=$build/client/tuning-cli
scratch=$(mktemp -d /tmp/lights-walk-XXXXXX)
port=9390
. scripts/board-console.sh
finish() {
	board_stop
	[ -n "${KEEP:-}" ] || rm -rf "$scratch"
}
trap finish EXIT
board_start "$scratch" "$port"
board_say "geometry $width $height"
board_say "camera $camera"

# The lights by index: the calibration's first, then the unseen ones.
cat >"$scratch/scene.sh" <<'SCENE'
#!/bin/sh
# CMD light N dark|flat|chart
set -- $*
lights="A|FL11|D65|3500|D50|FL2|LED-B3|daylight 7500"
light=$(printf '%s\n' "$lights" | cut -d'|' -f$(($2 + 1)))
printf 'illuminant %s\nscene %s\n' "$light" "$3" >"$(dirname "$0")/console"
sleep "${SETTLE:-0.2}"
SCENE
chmod +x "$scratch/scene.sh"
run() { "$cli" --host 127.0.0.1:$port "$@" --width "$width" --height "$height" --scene-cmd "$scratch/scene.sh"; }
start=$(date +%s.%N)
run calibrate lights --apply --lights 2856,3999,6504 --smoothing "$smoothing"
end=$(date +%s.%N)
python3 -c "import sys; t=$end-$start; print('session: %.1f s (of it %.1f s waiting for the console)' % (t, 7 * float(sys.argv[1])))" "${SETTLE:-0.2}"
run verify --lights 2856,3999,6504,3500,5003,4225,4103,7504 --png "$scratch/lights.png" || true
