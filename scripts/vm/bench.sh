#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Figures of the static programs on the emulated board: boots a board, runs
# build/host/bench/vm_bench against build/target/tuning_server_uclibc and
# tuning_server_dn, each beside bench_peer (bench/bench_peer.c built here,
# static, against the same uClibc-ng), and writes the tables to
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
mipsel-linux-gnu-gcc -specs=build/uclibc-sysroot/uclibc.specs --sysroot=build/uclibc-sysroot \
	-static -Os -s bench/bench_peer.c -o "$peer" || die "bench_peer does not build"
run=build/vm/run/bench
"$here/vm.sh" up "$run"
status=0
out=bench/RESULTS-vm.md
{
	echo "# Emulated board figures"
	echo
	echo "scripts/vm/bench.sh on $(uname -m), $(nproc) cores, $(date -u +%Y-%m-%d); qemu-system-mipsel malta, one CPU;"
	echo "ratios are program / bench_peer in the same guest (for rates above 1 is faster; for memory above 1 is larger)."
	echo
	for prog in tuning_server_uclibc tuning_server_dn; do
		[ -f "build/target/$prog" ] || die "build/target/$prog missing (scripts/build-target.sh)"
		TS_BOARD_VM=$tree/$run build/host/bench/vm_bench "build/target/$prog" "$peer" || status=1
		echo
	done
} >"$out.tmp"
"$here/vm.sh" down "$run"
mv "$out.tmp" "$out"
cat "$out"
exit $status
