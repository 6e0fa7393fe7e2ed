#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Figures of the static programs on the emulated board: boots a board, runs
# build/host/bench/vm_bench against build/target/tuning_server_uclibc and
# tuning_server_dn, each beside its references in the same guest, measured
# in alternation for VM_BENCH_ROUNDS rounds (default 15): bench_peer
# (bench/bench_peer.c) for gets and sets, send_peer
# (bench/send_peer.c) for the raw download, both built here,
# static, against the same uClibc-ng. Writes the tables to
# bench/RESULTS-vm.md (and stdout). Needs the host build and
# scripts/build-target.sh first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
cd "$tree"
die() {
	echo "vm/bench.sh: error: $*" >&2
	exit 1
}
[ -x build/host/bench/vm_bench ] || die "build/host/bench/vm_bench missing (cmake --build --preset host)"
peer=build/vm/bench_peer
send=build/vm/send_peer
for src in bench/bench_peer.c bench/send_peer.c; do
	name=$(basename "$src" .c)
	mipsel-linux-gnu-gcc -specs=build/uclibc-sysroot/uclibc.specs --sysroot=build/uclibc-sysroot \
		-static -Os -s -Wall -Wextra -Werror "$src" -o "build/vm/$name" || die "$name does not build"
done
rounds=${VM_BENCH_ROUNDS:-15}
run=build/vm/run/bench
"$here/vm.sh" up "$run"
status=0
out=bench/RESULTS-vm.md
{
	echo "# Emulated board figures"
	echo
	echo "scripts/vm/bench.sh on $(uname -m), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start,"
	echo "$(date -u +%Y-%m-%d); qemu-system-mipsel malta, one CPU. The program and its references run side by side in"
	echo "one guest and are measured in turn, round after round: each figure is the median of the rounds, with the"
	echo "slowest and fastest round in brackets; a ratio is the median of the rounds' own ratios (rates and"
	echo "downloads: above 1 the program is faster than the reference; memory: above 1 it is larger). The raw"
	echo "download of the program includes ordering the frame (the capture's shell command and the driver writing"
	echo "8 MiB into /tmp), which the references do not do."
	echo
	for prog in tuning_server_uclibc tuning_server_dn; do
		[ -f "build/target/$prog" ] || die "build/target/$prog missing (scripts/build-target.sh)"
		TS_BOARD_VM=$tree/$run build/host/bench/vm_bench "build/target/$prog" "$peer" "$send" "$rounds" || status=1
		echo
	done
} >"$out.tmp"
"$here/vm.sh" down "$run"
mv "$out.tmp" "$out"
cat "$out"
exit $status
