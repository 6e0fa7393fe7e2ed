#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Builds the simulated ISP driver module (sim/kmod/, vpix_sim.ko) for the
# emulated board's kernel: fetches the kernel and headers first
# (scripts/vm/kernel.sh, cached), copies the module's sources into
# build/vm/kmod/, the simulated ISP library's (sim/isp/) into
# build/vm/kmod/isp/, the driver's core (sim/core/) into build/vm/kmod/core/
# and the driver interface (common/vpix_abi.h) into
# build/vm/kmod/common/, writes the board layout from the simulated board's
# profile into build/vm/kmod/gen/visp_board.h (so the source tree stays
# clean) and runs kbuild there with the mipsel cross compiler. Prints the path of vpix_sim.ko on stdout and
# writes it to build/vm/kmod.env as VM_KMOD.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
VM_DIR=${VM_DIR:-$tree/build/vm}
export VM_DIR

eval "$("$here/kernel.sh")"
command -v mipsel-linux-gnu-gcc >/dev/null || {
	echo "build-kmod.sh: error: mipsel-linux-gnu-gcc missing (package gcc-mipsel-linux-gnu)" >&2
	exit 1
}

out=$VM_DIR/kmod
mkdir -p "$out/isp" "$out/core" "$out/common" "$out/gen"
exec 9>"$VM_DIR/kmod.lock"
flock 9
# Copy only what changed, so that kbuild's own dependency tracking holds.
for f in "$tree"/sim/kmod/*.c "$tree"/sim/kmod/*.h "$tree"/sim/kmod/Kbuild "$tree"/sim/kmod/Makefile; do
	cmp -s "$f" "$out/${f##*/}" || cp "$f" "$out/"
done
for dir in isp core; do
	for f in "$tree/sim/$dir"/*.c "$tree/sim/$dir"/*.h; do
		cmp -s "$f" "$out/$dir/${f##*/}" || cp "$f" "$out/$dir/"
	done
done
cmp -s "$tree/common/vpix_abi.h" "$out/common/vpix_abi.h" || cp "$tree/common/vpix_abi.h" "$out/common/"
# Rewritten only when its text changes.
python3 "$tree/sim/isp/gen_layout.py" "$tree/client/profiles/board-sim.profile" "$out/gen/visp_board.h"
make -s -C "$VM_HEADERS_DIR" ARCH=mips CROSS_COMPILE=mipsel-linux-gnu- M="$out" modules >&2 || {
	echo "build-kmod.sh: error: the module did not build" >&2
	exit 1
}
ko=$out/vpix_sim.ko
echo "VM_KMOD='$ko'" >"$VM_DIR/kmod.env"
echo "$ko"
