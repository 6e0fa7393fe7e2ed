#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the simulated ISP library as a 32-bit MIPS kernel module would
# (freestanding, soft float, no standard headers, the kernel's warnings) and
# fails when an object needs anything beyond memset, memcpy and its own
# symbols: a floating-point helper (__adddf3, ...) or a 64-bit division
# (__divdi3, __udivdi3, ...), which such a kernel does not have.
#   kernel_build_check.sh CC NM SOURCE_DIR STUB_DIR OUT_DIR [INCLUDE_DIR...]
# The include directories hold the driver interface (common/vpix_abi.h) and
# the generated board layout (visp_board.h).
set -eu
cc=$1 nm=$2 src=$3 stub=$4 out=$5
shift 5
includes=""
for dir in "$@"; do
	includes="$includes -I$dir"
done
mkdir -p "$out"
status=0
for f in "$src"/*.c; do
	o="$out/$(basename "$f" .c).o"
	"$cc" -D__KERNEL__ -std=gnu99 -O2 -nostdinc -isystem "$stub" -ffreestanding -msoft-float \
		-mno-abicalls -fno-pic -G 0 -Wall -Wextra -Werror -Wdeclaration-after-statement \
		-Wframe-larger-than=1024 -Wvla -Wstrict-prototypes -Wmissing-prototypes \
		$includes -c "$f" -o "$o"
	extra=$("$nm" -u "$o" | awk '{ print $2 }' | grep -v -e '^memset$' -e '^memcpy$' -e '^visp_' || true)
	if [ -n "$extra" ]; then
		echo "$(basename "$f"): needs $(echo $extra)"
		status=1
	fi
done
[ $status -eq 0 ] && echo "every object needs only memset, memcpy and the library's own symbols"
exit $status
