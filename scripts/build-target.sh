#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds every program for the mipsel board in one go: the uClibc-ng sysroot
# when its inputs changed, tuning_server against glibc (preset mipsel-glibc),
# tuning_server_uclibc and tuning_server_dn against uClibc-ng, static, with
# their dynamic twins (preset mipsel-uclibc). Stripped copies go to
# build/target/, and their sizes are printed beside the size goals: 64 KiB
# for the glibc program, 160 KiB for a static uClibc-ng one. The README's
# table of the shipped programs' sizes is written from the same figures.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
target=build/target

# CMake does not track the C library: after a sysroot rebuild, rebuild all.
stamp=build/uclibc-sysroot/.stamp
old_stamp=$(cat "$stamp" 2>/dev/null || true)
scripts/build-uclibc-sysroot.sh build/uclibc-sysroot
uclibc_clean=""
if [ "$(cat "$stamp")" != "$old_stamp" ]; then
	uclibc_clean=--clean-first
fi

cmake --preset mipsel-glibc >/dev/null
cmake --build --preset mipsel-glibc --parallel "$jobs"
cmake --preset mipsel-uclibc >/dev/null
cmake --build --preset mipsel-uclibc --parallel "$jobs" $uclibc_clean

mkdir -p "$target"
over=0
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
# program, build directory, size goal in KiB (0: none), README row label ("-": none)
while read -r prog dir goal label; do
	mipsel-linux-gnu-strip -o "$target/$prog" "build/$dir/$prog"
	size=$(stat -c %s "$target/$prog")
	[ "$label" = - ] ||
		printf '| `%s` (%s) | %s bytes | %s KiB |\n' "$prog" "$(echo "$label" | tr _ ' ')" \
			"$(echo "$size" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')" "$goal" >>"$rows"
	note=""
	if [ "$goal" -gt 0 ]; then
		note="goal $goal KiB"
		if [ "$size" -gt $((goal * 1024)) ]; then
			note="$note: OVER"
			over=1
		fi
	fi
	printf '%-38s %7d bytes  %s\n' "$target/$prog" "$size" "$note"
done <<EOF
tuning_server mipsel-glibc 64 glibc,_dynamic
tuning_server_uclibc mipsel-uclibc 160 uClibc-ng,_static
tuning_server_dn mipsel-uclibc 160 uClibc-ng,_static
tuning_server_uclibc_dyn mipsel-uclibc 0 -
tuning_server_dn_dyn mipsel-uclibc 0 -
EOF

# The README's table, between its two markers, from the sizes just measured.
begin='<!-- sizes: written by scripts/build-target.sh -->'
end='<!-- /sizes -->'
if grep -qF "$begin" README.md; then
	awk -v begin="$begin" -v end="$end" -v rows="$rows" '
		$0 == begin { print; print "| program | size | goal |"; print "|---|---|---|"
			      while ((getline line < rows) > 0) print line; skip = 1; next }
		$0 == end { skip = 0 }
		!skip' README.md >README.md.new && mv README.md.new README.md
fi
[ "$over" -eq 0 ] || echo "build-target: a program is over its size goal" >&2
