#!/bin/sh
# SPDX-License-Identifier: MIT
# What a Malta board's firmware does before Linux starts and qemu's -kernel
# boot skips: the PIIX4's edge/level control registers (ELCR, I/O ports
# 0x4d0 and 0x4d1, physical 0x180004d0 and 0x180004d1 through the GT-64120's
# PCI I/O window) made to say level for IRQ 10 and 11, the lines the PCI
# INTx interrupts are routed to. qemu leaves both registers at 0x00, every
# ISA line edge-triggered, so an interrupt whose line is still high when the
# next one comes (two devices on a line, or a device raising it again before
# its handler is done) is lost until the line drops and rises again. Run
# before any PCI driver loads; the other bits are kept. "ts.elcr=edge" on the kernel command line
# leaves the registers as they are (to measure the board without this).
# Complains on the console only when it cannot do it.
level=0x0c # bits 2 and 3 of port 0x4d1: IRQ 10 and 11
reg=0x180004d1
grep -qw ts.elcr=edge /proc/cmdline && exit 0
old=$(devmem $reg 8) || {
	echo "ts-init: ELCR: devmem cannot read $reg"
	exit 0
}
devmem $reg 8 $((old | level))
new=$(devmem $reg 8)
[ $((new & level)) = $((level)) ] || echo "ts-init: ELCR: $reg is $new after writing $((old | level))"
exit 0
