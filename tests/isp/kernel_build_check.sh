#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the simulated ISP library as a 32-bit MIPS kernel module would
# (freestanding, soft float, no standard headers, the kernel's warnings) and
# fails when an object needs anything beyond memset, memcpy and its own
# symbols: a floating-point helper (__adddf3, ...) or a 64-bit division
# (__divdi3, __udivdi3, ...), which such a kernel does not have.
#   kernel_build_check.sh CC NM SOURCE_DIR STUB_DIRS OUT_DIR [INCLUDE_DIR...]
# STUB_DIRS: stand-ins for the kernel headers, colon-separated, the first
# found wins. The include directories hold the driver interface
# (common/vpix_abi.h) and the generated board layout (visp_board.h).
# KERNEL_ALLOWED (environment): further kernel functions an object may need.
set -eu
cc=$1 nm=$2 src=$3 stubs=$4 out=$5
shift 5
includes=""
for dir in $(echo "$stubs" | tr : ' '); do
	includes="$includes -isystem $dir"
done
for dir in "$@"; do
	includes="$includes -I$dir"
done
allowed="memset memcpy ${KERNEL_ALLOWED:-}"
mkdir -p "$out"
status=0
for f in "$src"/*.c; do
	o="$out/$(basename "$f" .c).o"
	"$cc" -D__KERNEL__ -std=gnu99 -O2 -nostdinc -ffreestanding -msoft-float \
		-mno-abicalls -fno-pic -G 0 -Wall -Wextra -Werror -Wdeclaration-after-statement \
		-Wframe-larger-than=1024 -Wvla -Wstrict-prototypes -Wmissing-prototypes \
		$includes -c "$f" -o "$o"
	extra=$("$nm" -u "$o" | awk '{ print $2 }' | grep -v -e '^visp_' |
		grep -vxF "$(echo $allowed | tr ' ' '\n')" || true)
	if [ -n "$extra" ]; then
		echo "$(basename "$f"): needs $(echo $extra)"
		status=1
	fi
done
[ $status -eq 0 ] && echo "every object needs only $allowed and the library's own symbols"
exit $status
