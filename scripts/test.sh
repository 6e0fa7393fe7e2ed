#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs every test, on a fresh Debian 12 machine too:
# - the host build (the three deliverables, the simulated board, the client)
#   and its suite: unit tests, simulator tests, the end-to-end suite against
#   each deliverable;
# - the mipsel builds (glibc, and uClibc-ng with its sysroot) and the
#   end-to-end suite against each of them under qemu-user;
# - the end-to-end suite against the three shipped programs on the emulated
#   board (ctest label board-vm: qemu-system-mipsel, a real MIPS kernel, the
#   simulated driver as a kernel module; scripts/vm/);
# - the suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
#   day/night tests under ThreadSanitizer;
# - the browser test of tuning-web (headless Chromium, puppeteer-core from
#   npm, installed by tests/web/setup.sh), in the host suite;
# - a bounded libFuzzer campaign over the request path.
# Set TS_QUICK=1 to run the host suite only.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh

step() { printf '\n=== %s\n' "$*"; }

if [ "${TS_QUICK:-0}" != 1 ]; then
	step "mipsel deliverables"
	scripts/build-target.sh
fi

step "host build"
tests/web/setup.sh build/host
full=$([ "${TS_QUICK:-0}" = 1 ] && echo OFF || echo ON)
cmake --preset host -DTS_TARGET_TESTS="$full" -DTS_VM_TESTS="$full" >/dev/null
cmake --build --preset host -j"$jobs"

step "host tests (and mipsel end-to-end under qemu-user)"
ctest --preset host -j"$jobs" -LE board-vm

[ "${TS_QUICK:-0}" = 1 ] && exit 0

# The emulated board's tests (the suite on three boards, and three boots of
# installed images), each run once. The kernel's complaints found in the
# boards' consoles (a lost timer interrupt, a stuck network queue) are printed
# after the step, so that a failure that lies in the emulator can be told from
# a fault of the board's programs (docs/board-boot.md).
step "end-to-end on the emulated board"
vm_status=0
ctest --preset host -j"$jobs" -L board-vm || vm_status=$?
grep -H -E "nobody cared|NETDEV WATCHDOG" build/host/vm-run/*/console.log || true
[ "$vm_status" = 0 ] || exit "$vm_status"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
tests/web/setup.sh build/asan
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" -E '^mipsel'

step "ThreadSanitizer (day/night, tuning-web's board link)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" -R 'tuning_server_dn/|^web/(Console|Attack)'

step "Request fuzzer (libFuzzer under AddressSanitizer + UndefinedBehaviorSanitizer, 60 s)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz
