#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the host tree in Release and runs every benchmark (bench/), then
# writes bench/RESULTS.md: the machine, the date, the results table with what
# limits each figure, and bench/method.md (how the figures are made and how to
# read them; it holds no figures). Figures measured once by other commands are
# in bench/background.md, each with its command.
#
#   scripts/bench.sh [tuning_bench options]      e.g. --repeats 31 --requests 1000
#
# BENCH_BUILD_DIR chooses the build directory (default build/bench) and
# BENCH_JOBS the build's parallelism (default: the number of cores).
# The benchmarks are not part of the test gate. Needs root, or unprivileged
# user namespaces, for the simulated board.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
build=${BENCH_BUILD_DIR:-build/bench}
jobs=${BENCH_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$jobs" --target tuning_bench

table=$(mktemp)
trap 'rm -f "$table"' EXIT
load=$(cut -d' ' -f1-3 /proc/loadavg)
"$build/bench/tuning_bench" "$@" >"$table"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
	echo "# Benchmark results"
	echo
	echo "Last run: $(date -u '+%Y-%m-%d %H:%M UTC'), by scripts/bench.sh${*:+ $*}."
	echo
	echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, Linux $(uname -r)," \
		"$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) of memory;" \
		"load average before the run: $load."
	echo "Program: the host build's tuning_server (x86-64, glibc, Release), on the simulated board."
	echo
	cat "$table"
	echo
	cat bench/method.md
} >bench/RESULTS.md
cat "$table"
echo "scripts/bench.sh: wrote bench/RESULTS.md"
