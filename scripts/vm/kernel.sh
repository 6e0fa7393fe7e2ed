#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Fetches the kernel of the emulated MIPS board: Debian's mipsel "4kc-malta"
# kernel image with its modules, the matching headers (flavour and common),
# the kbuild tools of exactly the kernel's version (host side) and a static
# busybox, and extracts them into a cache under build/vm/.
#
# The ABI (6.1.0-NN) and version (6.1.x-y) are found at run time from the
# linux-image-4kc-malta:mipsel meta package, so a Debian point release needs
# no change here. The flavour headers' Makefile names the common headers by
# an absolute /usr/src path; that line is pointed into the extracted tree.
#
# Idempotent: a stamp (build/vm/kernel/stamp) records what was extracted and
# a second run only prints the paths; parallel runs take turns (flock). Host
# packages it needs (qemu, cpio, the mipsel cross compiler) are installed
# with apt-get when missing.
#
# Output: shell assignments on stdout, also written to build/vm/kernel.env:
#   VM_KERNEL_ABI, VM_KERNEL_VERSION, VM_KERNEL_IMAGE, VM_MODULES_DIR,
#   VM_HEADERS_DIR, VM_BUSYBOX
# so that `eval "$(scripts/vm/kernel.sh)"` or `. build/vm/kernel.env` works.
# Progress and errors go to stderr. Any failure ends with one line naming
# what is missing and a non-zero status.
#
# Environment: VM_DIR (default <tree>/build/vm) moves the cache.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
VM_DIR=${VM_DIR:-$tree/build/vm}
kdir=$VM_DIR/kernel
stamp=$kdir/stamp
envfile=$VM_DIR/kernel.env

say() { echo "kernel.sh: $*" >&2; }
die() {
	say "error: $*"
	exit 1
}

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
apt_get() {
	# Several builds may run apt-get at once: wait for the lock, do not fail on it.
	DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"
}

emit() {
	cat "$envfile"
}

# Parallel runs (several test fixtures at once) take turns.
mkdir -p "$VM_DIR"
exec 9>"$VM_DIR/kernel.lock"
flock 9 || die "could not lock $VM_DIR/kernel.lock"

# Host tools: the emulator, cpio for the initramfs, the cross compiler.
host_packages="qemu-system-mips cpio gcc-mipsel-linux-gnu xz-utils"
missing=""
for p in $host_packages; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
updated=0
if [ -n "$missing" ]; then
	say "installing$missing"
	apt_get update >&2 || die "apt-get update failed"
	updated=1
	apt_get install -y --no-install-recommends $missing >&2 || die "could not install:$missing"
fi

if [ -f "$stamp" ] && [ -f "$envfile" ]; then
	. "$envfile"
	if [ -f "$VM_KERNEL_IMAGE" ] && [ -d "$VM_HEADERS_DIR" ] && [ -x "$VM_BUSYBOX" ]; then
		emit
		exit 0
	fi
	say "cache incomplete, fetching again"
fi

# The mipsel package lists.
if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
	$SUDO dpkg --add-architecture mipsel || die "dpkg --add-architecture mipsel failed"
	updated=0
fi
meta=linux-image-4kc-malta:mipsel
image_pkg=$(apt-cache depends "$meta" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ :]*\).*/\1/p' | head -n 1)
if [ -z "$image_pkg" ] && [ "$updated" = 0 ]; then
	apt_get update >&2 || die "apt-get update failed"
	image_pkg=$(apt-cache depends "$meta" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ :]*\).*/\1/p' | head -n 1)
fi
[ -n "$image_pkg" ] || die "package $meta not found in the apt lists (is Debian's mipsel archive reachable?)"

# linux-image-6.1.0-50-4kc-malta -> abi 6.1.0-50, flavour 4kc-malta
flavour=4kc-malta
abi=${image_pkg#linux-image-}
abi=${abi%-$flavour}
version=$(apt-cache policy "$image_pkg:mipsel" | sed -n 's/^ *Candidate: //p')
[ -n "$version" ] && [ "$version" != "(none)" ] || die "no candidate version of $image_pkg:mipsel"
major=$(echo "$abi" | sed 's/^\([0-9]*\.[0-9]*\).*/\1/')
say "kernel $abi ($version)"

debs=$VM_DIR/debs
mkdir -p "$debs"
want="$image_pkg:mipsel=$version linux-headers-$abi-$flavour:mipsel=$version linux-headers-$abi-common=$version linux-kbuild-$major=$version busybox-static:mipsel"
# The package file of NAME[:ARCH][=VERSION] in $debs, if it is there ("" if not).
deb_of() {
	name=${1%%[:=]*}
	case $1 in
	*=*) ver=$(echo "${1#*=}" | sed 's/:/%3a/') ;;
	*) ver="" ;;
	esac
	ls "$debs/${name}_${ver}"*.deb 2>/dev/null | head -n 1
}

# A package already here (of this version) is not fetched again.
for pkg in $want; do
	[ -n "$(deb_of "$pkg")" ] && continue
	say "downloading $pkg"
	(cd "$debs" && apt_get -o APT::Sandbox::User=root download "$pkg" >&2) ||
		die "could not download $pkg"
done

rm -rf "$kdir"
mkdir -p "$kdir/root"
for pkg in $want; do
	deb=$(deb_of "$pkg")
	[ -n "$deb" ] || die "package file of $pkg missing in $debs"
	dpkg -x "$deb" "$kdir/root" || die "could not extract $deb"
done

root=$kdir/root
image=$root/boot/vmlinuz-$abi-$flavour
modules=$root/lib/modules/$abi-$flavour
headers=$root/usr/src/linux-headers-$abi-$flavour
common=$root/usr/src/linux-headers-$abi-common
busybox=$root/bin/busybox
for f in "$image" "$modules" "$headers/Makefile" "$common/Makefile" "$busybox"; do
	[ -e "$f" ] || die "$f missing after extraction"
done

# The flavour Makefile includes /usr/src/linux-headers-<abi>-common/Makefile.
sed -i "s|/usr/src/linux-headers-$abi-common|$common|g" "$headers/Makefile"
grep -q "$common" "$headers/Makefile" || die "could not point $headers/Makefile at the common headers"

cat >"$envfile" <<EOF
VM_KERNEL_ABI='$abi-$flavour'
VM_KERNEL_VERSION='$version'
VM_KERNEL_IMAGE='$image'
VM_MODULES_DIR='$modules'
VM_HEADERS_DIR='$headers'
VM_BUSYBOX='$busybox'
export VM_KERNEL_ABI VM_KERNEL_VERSION VM_KERNEL_IMAGE VM_MODULES_DIR VM_HEADERS_DIR VM_BUSYBOX
EOF
echo "$abi $version" >"$stamp"
emit
