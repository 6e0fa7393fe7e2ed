#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's tuning walk-through, run by a script under several lights and
# cameras: for each condition a fresh simulated board (board-sim reading its
# console from a FIFO), the chart verified untuned, a dark and a flat frame
# saved, `calibrate all --apply` (with no bounds, so that a camera that
# misses the profile's verdict is still set and measured), the chart verified
# again, and the board console's 3x3 limit for the condition. Prints one table row per condition.
#
#   scripts/colour-walk.sh [--size WxH] [CONDITION]...
#
# A CONDITION is console lines joined by ';', e.g. "illuminant A" or
# "camera SD-Merrill;illuminant D65". Default: D65, A and FL11 for the D5100,
# D65 for the SD Merrill. Needs a host build (board-sim, tuning_server,
# tuning-cli); uses ports 9300 and up on 127.0.0.1 and a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
size=1920x1080
if [ "${1:-}" = --size ]; then
	size=$2
	shift 2
fi
[ $# -gt 0 ] || set -- "illuminant D65" "illuminant A" "illuminant FL11" "camera SD-Merrill;illuminant D65"
width=${size%x*} height=${size#*x}
build=$PWD/build/host
cli=$build/client/tuning-cli
scratch=$(mktemp -d /tmp/colour-walk-XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT
port=9300
. scripts/board-console.sh

figure() { # JSON file, key path: the number
	python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(eval("j"+sys.argv[2]))' "$@"
}

printf '| condition | untuned mean / max | verified mean / max | grey chroma max | limit (least squares) mean / max | limit (least CIEDE2000) mean / max | gap to the least-squares limit |\n'
printf '|---|---|---|---|---|---|---|\n'
for condition in "$@"; do
	dir=$scratch/$port
	mkdir -p "$dir"
	board_start "$dir" "$port"
	say() { board_say "$1"; }
	say "geometry $width $height"
	IFS=';' read -ra lines <<<"$condition"
	for line in "${lines[@]}"; do say "$line"; done
	say limit
	run() {
		local command=$1
		shift
		(cd "$dir" && "$cli" --host 127.0.0.1:$port "$command" --width "$width" --height "$height" "$@")
	}
	run verify --json >"$dir/before.json" 2>/dev/null || true
	say "scene dark"
	run raw -o dark.raw >/dev/null 2>&1
	say "scene flat"
	run raw -o flat.raw >/dev/null 2>&1
	say "scene chart"
	run calibrate all --dark-raw dark.raw --flat-raw flat.raw --apply \
		--max-mean 0 --max 0 --max-grey-chroma 0 >"$dir/all.txt" 2>&1 || true
	run verify --json >"$dir/after.json" 2>/dev/null || true
	board_stop
	limit=$(grep -m1 'limit .* under ' "$dir/board.log" || true)
	ls_mean=$(sed -n 's/.*least squares mean \([0-9.]*\) max \([0-9.]*\).*/\1/p' <<<"$limit")
	ls_max=$(sed -n 's/.*least squares mean \([0-9.]*\) max \([0-9.]*\).*/\2/p' <<<"$limit")
	de=$(sed -n 's/.*least CIEDE2000 mean \([0-9.]*\) max \([0-9.]*\).*/\1 \/ \2/p' <<<"$limit")
	b_mean=$(figure "$dir/before.json" '["mean_de2000"]' 2>/dev/null || echo -)
	b_max=$(figure "$dir/before.json" '["max_de2000"]' 2>/dev/null || echo -)
	a_mean=$(figure "$dir/after.json" '["mean_de2000"]' 2>/dev/null || echo -)
	a_max=$(figure "$dir/after.json" '["max_de2000"]' 2>/dev/null || echo -)
	chroma=$(figure "$dir/after.json" '["max_grey_chroma"]' 2>/dev/null || echo -)
	gap=-
	[ -n "$ls_mean" ] && [ "$a_mean" != - ] && gap=$(python3 -c "print('%+.2f' % ($a_mean - $ls_mean))")
	printf '| %s | %.2f / %.2f | %.2f / %.2f | %.2f | %s / %s | %s | %s |\n' "$condition" \
		"$b_mean" "$b_max" "$a_mean" "$a_max" "$chroma" "${ls_mean:--}" "${ls_max:--}" "${de:--}" "$gap" 2>/dev/null ||
		printf '| %s | %s / %s | %s / %s | %s | %s | %s | %s |\n' "$condition" "$b_mean" "$b_max" "$a_mean" "$a_max" "$chroma" "${ls_mean:--}" "${de:--}" "$gap"
	port=$((port + 1))
done
