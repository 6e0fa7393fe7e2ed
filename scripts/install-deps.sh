#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs, on a fresh Debian 12 machine, every package the build, the
# simulated board, the cross builds and the tests need. Safe to run again.
set -eu
PACKAGES="
cmake make g++ gcc pkg-config git
libgtest-dev libgmock-dev googletest libbenchmark-dev
libfuse3-dev fuse3
libpng-dev zlib1g-dev libtiff-dev python3
libeigen3-dev liblcms2-dev nlohmann-json3-dev
util-linux iproute2 nftables
clang libclang-rt-14-dev
qemu-user g++-mipsel-linux-gnu linux-libc-dev-mipsel-cross uclibc-source xz-utils
qemu-system-mips cpio
valgrind
libcpp-httplib-dev libmicrohttpd-dev libcurl4-openssl-dev chromium nodejs
"
# npm comes with some builds of nodejs; Debian's own nodejs needs the npm package.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
missing=""
for p in $PACKAGES; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
	SUDO=""
	[ "$(id -u)" = 0 ] || SUDO=sudo
	$SUDO apt-get update
	DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
