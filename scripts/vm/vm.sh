#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Starts and stops one emulated board: qemu-system-mipsel, machine malta, one
# CPU, Debian's 4kc-malta kernel and the initramfs of initramfs.sh.
#   scripts/vm/vm.sh up RUNDIR [HOSTFWD...]   boot; returns once the agent serves
#   scripts/vm/vm.sh down RUNDIR              stop that board's qemu (by its pid)
#   scripts/vm/vm.sh wait RUNDIR              wait for the agent of a board started paused
# RUNDIR holds what the host side uses: agent.sock (the agent's virtio-serial
# port), monitor.sock (qemu's monitor, where forwards are added), console.log
# (the serial console), qemu.pid. HOSTFWD ("tcp:127.0.0.1:9000-10.0.2.15:9000")
# are forwards made at boot. The user network is restricted: the guest reaches
# nothing, and only the forwards on 127.0.0.1 reach the guest.
# Environment: VM_INITRAMFS (default build/vm/initramfs.cpio), VM_MEMORY (MiB,
# default 256), VM_BOOT_TIMEOUT (s, default 180), VM_APPEND (more words for
# the kernel's command line, e.g. "ts.elcr=edge": guest/elcr.sh), VM_DUMP
# (a file: every packet between the card and the user network, as pcap).
# VM_ROOTFS=DIR boots a board image instead (initramfs.sh OUT DIR, made as
# RUNDIR/image.cpio): DIR is a tree of "cmake --install", started by busybox
# init and the installed S90tuning_server as a board starts. VM_PAUSED=1
# leaves the machine stopped before its first instruction and returns at
# once: the host sets it up through the monitor (set_link n0 off, say),
# sends "cont" and waits with "vm.sh wait RUNDIR".
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
die() {
	echo "vm.sh: error: $*" >&2
	exit 1
}
cmd=${1:-}
run=${2:-}
[ -n "$cmd" ] && [ -n "$run" ] || die "usage: vm.sh up|down RUNDIR [HOSTFWD...]"
shift 2

stop() {
	[ -f "$run/qemu.pid" ] || return 0
	pid=$(cat "$run/qemu.pid")
	# Only the qemu of this board: its pid file and its command line agree.
	if [ -n "$pid" ] && grep -q "$run/agent.sock" "/proc/$pid/cmdline" 2>/dev/null; then
		kill "$pid" 2>/dev/null || true
		i=0
		while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
			sleep 0.1
			i=$((i + 1))
		done
		kill -9 "$pid" 2>/dev/null || true
	fi
	rm -f "$run/qemu.pid"
}

# Waits for the agent's first line on the console (or for the board's end).
await_agent() {
	timeout=${VM_BOOT_TIMEOUT:-180}
	i=0
	while ! grep -q "ts-agent: serving" "$run/console.log" 2>/dev/null; do
		pid=$(cat "$run/qemu.pid" 2>/dev/null || true)
		if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
			tail -n 20 "$run/console.log" >&2 || true
			die "the emulated board stopped while booting (console above)"
		fi
		if [ $i -ge $((timeout * 10)) ]; then
			tail -n 20 "$run/console.log" >&2 || true
			stop
			die "the emulated board did not come up within $timeout s (console above)"
		fi
		sleep 0.1
		i=$((i + 1))
	done
	grep "ts-init:" "$run/console.log" | grep -v "ts-init: up" >&2 || true
}

case $cmd in
down)
	stop
	exit 0
	;;
wait)
	run=$(cd "$run" && pwd)
	await_agent
	exit 0
	;;
up) ;;
*) die "unknown command $cmd" ;;
esac

command -v qemu-system-mipsel >/dev/null || die "qemu-system-mipsel is missing (apt-get install qemu-system-mips)"
command -v flock >/dev/null || die "flock is missing (apt-get install util-linux)"
# Boards that come up side by side share the cache: one prepares it at a time.
cache=${VM_DIR:-$tree/build/vm}
mkdir -p "$cache"
exec 9>"$cache/.prepare.lock"
flock 9
eval "$("$here/kernel.sh")"
if [ -z "${VM_KMOD:-}" ]; then
	VM_KMOD=$("$here/build-kmod.sh") || die "the simulated driver module did not build"
	export VM_KMOD
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
append="console=ttyS0 panic=-1 quiet${VM_APPEND:+ $VM_APPEND}"
if [ -n "${VM_ROOTFS:-}" ]; then
	initramfs=$run/image.cpio
	"$here/initramfs.sh" "$initramfs" "$VM_ROOTFS"
	append="$append rdinit=/sbin/init"
else
	initramfs=${VM_INITRAMFS:-$tree/build/vm/initramfs.cpio}
	"$here/initramfs.sh" "$initramfs"
fi
flock -u 9
exec 9>&-
stop
rm -f "$run/agent.sock" "$run/monitor.sock" "$run/console.log"

# The control port sits in PCI slot 12, whose interrupt (11) is not the
# network card's (10): on a shared line the card stalls under load.
netdev="user,id=n0,restrict=on"
for fwd in "$@"; do
	netdev="$netdev,hostfwd=$fwd"
done
paused=
[ "${VM_PAUSED:-0}" = 1 ] && paused=-S
dump=
[ -n "${VM_DUMP:-}" ] && dump="-object filter-dump,id=dump,netdev=n0,file=$VM_DUMP"
start=$(date +%s.%N)
# shellcheck disable=SC2086 # $paused is one word or none, $dump two or none
qemu-system-mipsel -M malta -smp 1 -m "${VM_MEMORY:-256}" $paused $dump \
	-kernel "$VM_KERNEL_IMAGE" -initrd "$initramfs" \
	-append "$append" -no-reboot \
	-display none -vga none -monitor "unix:$run/monitor.sock,server=on,wait=off" \
	-serial "file:$run/console.log" \
	-netdev "$netdev" -device pcnet,netdev=n0,romfile= \
	-device virtio-serial-pci,addr=0x0c \
	-chardev "socket,path=$run/agent.sock,server=on,wait=off,id=agent" \
	-device virtserialport,chardev=agent,name=ts.agent \
	-daemonize -pidfile "$run/qemu.pid" ||
	die "qemu-system-mipsel did not start"

[ -n "$paused" ] && exit 0
await_agent
echo "vm.sh: board up in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $start }") s ($run)" >&2
