#!/bin/sh
# SPDX-License-Identifier: MIT
# The tag partition of the emulated board: mtd.sh IMAGE makes /dev/mtdblock1 a
# real MTD block device over IMAGE (block2mtd over a loop device, after
# mtdram's mtd0); mtd.sh alone removes it, or a plain file of that name. IMAGE
# is a whole number of 4 KiB erase blocks.
rmmod block2mtd 2>/dev/null
losetup -d /dev/loop0 2>/dev/null
rm -f /run/mtd1.img.live
[ -b /dev/mtdblock1 ] || rm -f /dev/mtdblock1
[ $# -eq 0 ] && exit 0
mv "$1" /run/mtd1.img.live || exit 1
losetup /dev/loop0 /run/mtd1.img.live || exit 1
insmod /lib/modules/ts/block2mtd.ko block2mtd=/dev/loop0,4096 || exit 1
i=0
while [ ! -b /dev/mtdblock1 ]; do
	[ $i -ge 100 ] && { echo "mtd.sh: no /dev/mtdblock1"; cat /proc/mtd; exit 1; }
	sleep 0.05
	i=$((i + 1))
done
exit 0
