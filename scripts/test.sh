#!/bin/sh
# Builds everything and runs every test, on a fresh Debian 12 machine too:
# - the host build (the three deliverables, the simulated board, the client)
#   and its suite: unit tests, simulator tests, the end-to-end suite against
#   each deliverable;
# - the mipsel builds (glibc, and uClibc-ng with its sysroot) and the
#   end-to-end suite against each of them under qemu-user;
# - the suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
#   day/night tests under ThreadSanitizer;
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
cmake --preset host -DTS_TARGET_TESTS="$([ "${TS_QUICK:-0}" = 1 ] && echo OFF || echo ON)" >/dev/null
cmake --build --preset host -j"$jobs"

step "host tests (and mipsel end-to-end under qemu)"
ctest --preset host -j"$jobs"

[ "${TS_QUICK:-0}" = 1 ] && exit 0

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" -E '^mipsel'

step "ThreadSanitizer (day/night)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" -R 'tuning_server_dn/'

step "Request fuzzer (libFuzzer under AddressSanitizer + UndefinedBehaviorSanitizer, 60 s)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz
