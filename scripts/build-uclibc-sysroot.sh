#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the uClibc-ng sysroot of the mipsel deliverables into the directory
# given as argument (default build/uclibc-sysroot).
#
# The sysroot holds Linux's user-space headers (trimmed to what Linux 3.10
# offers, the oldest kernel the boards run), uClibc-ng built from Debian's
# uclibc-source with Debian's mipsel cross compiler, a c++config.h for
# libstdc++'s headers, a small _dl_find_object() archive for libgcc_eh.a and
# uclibc.specs, which points the cross gcc at all of it. The inputs are small
# files in scripts/uclibc/. A stamp holds a hash of every input: when it
# matches, nothing is done. Call scripts/install-deps.sh first.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
inputs=$here/uclibc
cross=mipsel-linux-gnu-
kernel_include=/usr/mipsel-linux-gnu/include
# Linux 3.10: version code, and the last o32 system call it has (finit_module).
kernel_code=199168
kernel_last_syscall=348

sysroot=${1:-$top/build/uclibc-sysroot}
mkdir -p "$sysroot"
sysroot=$(cd "$sysroot" && pwd)
stamp=$sysroot/.stamp

set -- /usr/src/uClibc-ng-*.tar.xz
[ $# -eq 1 ] && [ -f "$1" ] || {
	echo "build-uclibc-sysroot: expected one /usr/src/uClibc-ng-*.tar.xz (package uclibc-source)" >&2
	exit 1
}
tarball=$1

# Everything the result depends on: sources, tools, inputs and the place.
hash=$({
	sha256sum "$tarball" "$here/$(basename "$0")" "$inputs"/*
	dpkg-query -W -f='${Package} ${Version}\n' '*-mipsel-linux-gnu' '*-mipsel-cross'
	echo "$sysroot"
} | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then
	echo "uClibc-ng sysroot $sysroot is up to date"
	exit 0
fi

# Only ever wipe a directory that is empty or that this script made.
if [ -n "$(ls -A "$sysroot")" ] && [ ! -f "$sysroot/.uclibc-sysroot" ]; then
	echo "build-uclibc-sysroot: $sysroot is not empty and not a sysroot of ours" >&2
	exit 1
fi
start=$(date +%s)
find "$sysroot" -mindepth 1 -delete
touch "$sysroot/.uclibc-sysroot"
work=$sysroot/.work
mkdir -p "$work/src" "$sysroot/usr/include"

# Kernel headers: only the files of linux-libc-dev-mipsel-cross (the cross
# include directory mixes glibc's in), with no system call newer than Linux
# 3.10 and with 3.10's version code. uClibc-ng takes a system call when the
# headers number it, so it now uses none that 3.10 lacks (with 6.1's headers
# rename() would call renameat2, System V IPC calls of their own).
dpkg -L linux-libc-dev-mipsel-cross | sed -n "s|^$kernel_include/||p" | while read -r f; do
	[ -f "$kernel_include/$f" ] && echo "$f"
done | tar -C "$kernel_include" -cf - -T - | tar -C "$sysroot/usr/include" -xf -
unistd=$sysroot/usr/include/asm/unistd_o32.h
awk -v last="$kernel_last_syscall" '
	/^#define __NR_[a-z0-9_]+ \(__NR_Linux \+ [0-9]+\)$/ {
		n = $5; sub(/\)/, "", n); if (n + 0 > last) next
	}
	{ print }' "$unistd" >"$work/unistd_o32.h"
mv "$work/unistd_o32.h" "$unistd"
sed -i -e "s/^#define LINUX_VERSION_CODE .*/#define LINUX_VERSION_CODE $kernel_code/" \
	-e 's/^#define LINUX_VERSION_MAJOR .*/#define LINUX_VERSION_MAJOR 3/' \
	-e 's/^#define LINUX_VERSION_PATCHLEVEL .*/#define LINUX_VERSION_PATCHLEVEL 10/' \
	-e 's/^#define LINUX_VERSION_SUBLEVEL .*/#define LINUX_VERSION_SUBLEVEL 0/' \
	"$sysroot/usr/include/linux/version.h"

# uClibc-ng. With locales off the locale directory needs no serial build,
# and the nm pass that keeps empty objects out of the archives is skipped.
src=$work/src
tar -C "$src" --strip-components=1 -xf "$tarball"
sed -i '/^\.NOTPARALLEL:/d' "$src/extra/locale/Makefile.in"
{
	cat "$inputs/uclibc.config"
	echo "KERNEL_HEADERS=\"$sysroot/usr/include\""
} >"$work/uclibc.config"
make -C "$src" -s allnoconfig KCONFIG_ALLCONFIG="$work/uclibc.config" >"$work/config.log"
grep -v '^#' "$work/uclibc.config" | while read -r line; do
	grep -qxF "$line" "$src/.config" || {
		echo "build-uclibc-sysroot: uClibc-ng dropped \"$line\"" >&2
		exit 1
	}
done
jobs=$(nproc)
uclibc_make() {
	make -C "$src" -j"$jobs" 'objects_with_syms=$(2)' PREFIX="$sysroot" "$@" \
		>>"$work/build.log" 2>&1 || {
		tail -n 30 "$work/build.log" >&2
		echo "build-uclibc-sysroot: make $* failed, log in $work/build.log" >&2
		exit 1
	}
}
uclibc_make all
uclibc_make install

# libstdc++'s headers, with a c++config.h that describes uClibc-ng.
cxx_dirs=$(${cross}g++ -xc++ -E -v /dev/null 2>&1 |
	sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/s|^ \(.*/c++/.*\)|\1|p' |
	xargs -n1 realpath)
cxx_target_dir=$(echo "$cxx_dirs" | while read -r d; do
	[ -f "$d/bits/c++config.h" ] && echo "$d"
done | head -n1)
[ -n "$cxx_target_dir" ] || {
	echo "build-uclibc-sysroot: no bits/c++config.h in $cxx_dirs" >&2
	exit 1
}
mkdir -p "$sysroot/usr/include/c++-uclibc/bits"
sed -f "$inputs/c++config.sed" "$cxx_target_dir/bits/c++config.h" \
	>"$sysroot/usr/include/c++-uclibc/bits/c++config.h"

# The specs file.
gcc_include=$(${cross}gcc -print-file-name=include)
gcc_lib=$(dirname "$(${cross}gcc -print-libgcc-file-name)")
cxx_includes=$(echo "$cxx_dirs" | sed 's/^/-isystem /' | tr '\n' ' ' | sed 's/ $//')
sed -e "s|@SYSROOT@|$sysroot|g" -e "s|@GCC_INCLUDE@|$gcc_include|g" \
	-e "s|@GCC_LIB@|$gcc_lib|g" -e "s|@CXX_INCLUDES@|$cxx_includes|g" \
	"$inputs/gcc-driver.in" >"$sysroot/uclibc.specs"

# _dl_find_object() for libgcc_eh.a, compiled against the new sysroot.
gcc="${cross}gcc -specs=$sysroot/uclibc.specs"
$gcc -Os -fPIC -Wall -Wextra -Werror -c "$inputs/dl_find_object.c" -o "$work/dl_find_object.o"
${cross}ar rcs "$sysroot/usr/lib/libdl_find_object.a" "$work/dl_find_object.o"

# A threaded C++ program must link, static and dynamic.
cat >"$work/check.cpp" <<'EOF'
#include <cstdio>
#include <pthread.h>
static void *run(void *) { return nullptr; }
int main()
{
	pthread_t t;
	if (pthread_create(&t, nullptr, run, nullptr) == 0)
		pthread_join(t, nullptr);
	std::puts("ok");
	return 0;
}
EOF
${cross}g++ -specs="$sysroot/uclibc.specs" -fno-exceptions -fno-rtti -c "$work/check.cpp" \
	-o "$work/check.o"
for mode in -static -no-pie; do
	$gcc $mode "$work/check.o" -o "$work/check" -pthread
done

rm -rf "$work"
echo "$hash" >"$stamp"
echo "uClibc-ng sysroot built in $sysroot in $(($(date +%s) - start)) s"
