#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Quick check of the simulated ISP driver module in the emulated board:
# boots Debian's mipsel malta kernel under qemu-system-mipsel with a tiny
# initramfs (static busybox, vpix_sim.ko, the static test program
# sim/kmod/selftest/vpix_selftest.c), loads the module, runs the test program,
# unloads the module and powers off. (The frames' bytes are the shared core's,
# sim/core/, the host simulator's too.) Prints PASS or FAIL; exit status 0 on
# PASS. The guest's console is kept in build/vm/selftest/console.log.
#
# Environment: VM_DIR (default <tree>/build/vm), VM_TIMEOUT (seconds, 300),
# VM_SELFTEST_DIR (default $VM_DIR/selftest; one per parallel run).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
VM_DIR=${VM_DIR:-$tree/build/vm}
export VM_DIR
timeout_s=${VM_TIMEOUT:-300}

ko=$("$here/build-kmod.sh")
. "$VM_DIR/kernel.env"
for tool in qemu-system-mipsel cpio gzip; do
	command -v $tool >/dev/null || {
		echo "kmod-selftest.sh: error: $tool missing" >&2
		exit 1
	}
done

out=${VM_SELFTEST_DIR:-$VM_DIR/selftest}
rm -rf "$out/initramfs"
mkdir -p "$out/initramfs/bin" "$out/initramfs/dev" "$out/initramfs/proc" "$out/initramfs/sys" \
	"$out/initramfs/tmp"
src=$tree/sim/kmod/selftest
# The board layout build-kmod.sh wrote from the profile, the driver interface from the tree.
mipsel-linux-gnu-gcc -static -O2 -Wall -Wextra -Werror -I"$tree" -I"$VM_DIR/kmod/gen" \
	-o "$out/initramfs/vpix_selftest" "$src/vpix_selftest.c"
cp "$VM_BUSYBOX" "$out/initramfs/bin/busybox"
cp "$ko" "$out/initramfs/vpix_sim.ko"
cat >"$out/initramfs/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
exec 0</dev/console 1>/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
echo "selftest: booted"
if insmod /vpix_sim.ko; then
	/vpix_selftest
	echo "selftest: status $?"
	rmmod vpix_sim && echo "selftest: unloaded"
	[ -e /dev/vpix ] && echo "FAIL /dev/vpix still there after rmmod"
	[ -e /proc/qv ] && echo "FAIL /proc/qv still there after rmmod"
	# unloading while frame writers run stops them
	insmod /vpix_sim.ko && /vpix_selftest slow && rmmod vpix_sim &&
		echo "ok   unloaded while writing" || echo "FAIL unload while writing"
	sleep 1
	ps | grep -q '[v]pix_frame' && echo "FAIL writer threads left"
else
	echo "FAIL insmod"
fi
dmesg | grep -E "BUG:|Oops|WARNING:|Call Trace|vpix" | sed 's/^/dmesg: /'
poweroff -f
INIT
chmod +x "$out/initramfs/init"
(cd "$out/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$out/initramfs.cpio.gz"

log=$out/console.log
start=$(date +%s)
timeout "$timeout_s" qemu-system-mipsel -M malta -m 256 -kernel "$VM_KERNEL_IMAGE" \
	-initrd "$out/initramfs.cpio.gz" -append "console=ttyS0 quiet panic=-1" \
	-nographic -monitor none -nic none -vga none -no-reboot </dev/null >"$log" 2>&1 || true
end=$(date +%s)
tr -d '\r' <"$log" >"$log.txt"

grep -E '^(ok|FAIL)' "$log.txt" || true
result=PASS
grep -q '^PASS' "$log.txt" || result=FAIL
grep -q '^selftest: unloaded' "$log.txt" || { echo "FAIL module not unloaded"; result=FAIL; }
if grep -q '^FAIL' "$log.txt" || grep -qE '^dmesg: .*(BUG:|Oops|WARNING:|Call Trace)' "$log.txt"; then
	grep '^dmesg:' "$log.txt" || true
	result=FAIL
fi
echo "$result (guest run $((end - start)) s, console in $log.txt)"
[ "$result" = PASS ]
