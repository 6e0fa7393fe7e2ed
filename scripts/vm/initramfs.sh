#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Builds the emulated board's initramfs (an uncompressed cpio archive: the
# kernel then has nothing to unpack):
#   /init, /etc/ts/{elcr,reset,mtd}.sh, busybox (static), /sbin/ts-agent (built here for mipsel, static),
#   glibc's loader and libc.so.6 (for the dynamic tuning_server),
#   /lib/modules/ts/: the kernel's modules the board needs, with their
#   dependencies, and the simulated driver vpix_sim.ko; "order" lists them
#   as /init loads them.
# Usage: scripts/vm/initramfs.sh OUT.cpio [ROOTFS]
# With ROOTFS (a tree made by "cmake --install BUILD --prefix ROOTFS") the
# archive is a board image instead: that tree, busybox init (/sbin/init,
# booted with rdinit=/sbin/init) with the board's inittab, rcS, rcK and
# init scripts of scripts/vm/image/ (modules, the agent, DHCP), and no /init.
# The installed etc/init.d/S90tuning_server then starts the server at boot.
# Environment: VM_KMOD (default build/vm/kmod/vpix_sim.ko) the driver module.
# Rebuilt only when an input is newer than OUT. Any missing piece ends the
# script with one line naming it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
out=${1:?usage: initramfs.sh OUT.cpio [ROOTFS]}
rootfs=${2:-}
die() {
	echo "initramfs.sh: error: $*" >&2
	exit 1
}

eval "$("$here/kernel.sh")"
kmod=${VM_KMOD:-$tree/build/vm/kmod/vpix_sim.ko}
[ "$kmod" = none ] || [ -f "$kmod" ] || die "the simulated driver module $kmod is missing (scripts/vm/build-kmod.sh builds it)"
command -v cpio >/dev/null || die "cpio is missing (apt-get install cpio)"
command -v mipsel-linux-gnu-gcc >/dev/null || die "mipsel-linux-gnu-gcc is missing (apt-get install gcc-mipsel-linux-gnu)"
libs=/usr/mipsel-linux-gnu/lib
for f in "$libs/ld.so.1" "$libs/libc.so.6" "$libs/libc.a"; do
	[ -f "$f" ] || die "$f is missing (apt-get install libc6-dev-mipsel-cross)"
done

inputs="$here/guest/init $here/guest/elcr.sh $here/guest/reset.sh $here/guest/mtd.sh $here/initramfs.sh $tree/sim/vm/agent.c $tree/sim/vm/vm_agent_proto.h $tree/sim/kmod/vpix_sim_ctl.h $tree/common/vpix_abi.h $VM_KERNEL_IMAGE"
[ "$kmod" = none ] || inputs="$inputs $kmod"
if [ -n "$rootfs" ]; then
	[ -x "$rootfs/etc/init.d/S90tuning_server" ] ||
		die "$rootfs has no etc/init.d/S90tuning_server (cmake --install BUILD --prefix $rootfs)"
	inputs="$inputs $(find "$here/image" "$rootfs" -type f)"
fi
if [ -f "$out" ]; then
	fresh=1
	for f in $inputs; do
		[ "$f" -nt "$out" ] && fresh=0
	done
	[ "$fresh" = 1 ] && exit 0
fi

stage=$out.d
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/sbin" "$stage/lib/modules/ts" "$stage/etc"
cp "$VM_BUSYBOX" "$stage/bin/busybox"
ln -s busybox "$stage/bin/sh"
if [ -z "$rootfs" ]; then
	cp "$here/guest/init" "$stage/init"
	chmod 755 "$stage/init"
else
	# The image's own files first, then the installed tree over them.
	cp -R "$here/image/." "$stage/"
	cp -R "$rootfs/." "$stage/"
	ln -s ../bin/busybox "$stage/sbin/init"
	mkdir -p "$stage/proc" "$stage/sys" "$stage/dev" "$stage/tmp" "$stage/run" "$stage/var"
fi
mkdir -p "$stage/etc/ts"
cp "$here/guest/elcr.sh" "$here/guest/reset.sh" "$here/guest/mtd.sh" "$stage/etc/ts/"
chmod 755 "$stage/etc/ts/elcr.sh" "$stage/etc/ts/reset.sh" "$stage/etc/ts/mtd.sh"
cp "$libs/ld.so.1" "$libs/libc.so.6" "$stage/lib/"
mipsel-linux-gnu-gcc -static -Os -s -std=gnu11 -Wall -Wextra -Werror \
	-I"$tree/sim/vm" -I"$tree/sim/kmod" -I"$tree" -o "$stage/sbin/ts-agent" "$tree/sim/vm/agent.c" ||
	die "the agent does not build"

# Modules by name and arguments; each one's dependencies (its .modinfo
# "depends=") are loaded before it.
order=$stage/lib/modules/ts/order
: >"$order"
add_module() {
	local name ko deps d
	name=$1
	shift
	grep -q "^$name.ko" "$order" && return 0
	ko=$(find "$VM_MODULES_DIR/kernel" -name "$name.ko" | head -n 1)
	[ -n "$ko" ] || die "kernel module $name.ko not found under $VM_MODULES_DIR"
	deps=$(tr '\0' '\n' <"$ko" | sed -n 's/^depends=//p' | tr ',' ' ')
	for d in $deps; do
		add_module "$(echo "$d" | tr '-' '_')"
	done
	cp "$ko" "$stage/lib/modules/ts/"
	echo "$name.ko $*" >>"$order"
}
add_module virtio_pci
add_module virtio_console
add_module mii
add_module pcnet32
add_module mtdram total_size=128 erase_size=16
add_module loop
# block2mtd is loaded by the agent's host when a tag partition is placed.
ko=$(find "$VM_MODULES_DIR/kernel" -name block2mtd.ko | head -n 1)
[ -n "$ko" ] || die "kernel module block2mtd.ko not found"
cp "$ko" "$stage/lib/modules/ts/"
if [ "$kmod" != none ]; then
	cp "$kmod" "$stage/lib/modules/ts/vpix_sim.ko"
	echo "vpix_sim.ko" >>"$order"
fi

(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$stage"
echo "initramfs.sh: $out ($(stat -c %s "$out") bytes)" >&2
