#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts a deliverable on the simulated board, listening on 127.0.0.1:9000
# (or the address and port given as arguments):
#   scripts/run-board.sh [--vm] [--dn] [ADDRESS [PORT]]
# --dn runs tuning_server_dn (day/night notifications) instead of
# tuning_server. It installs what the build needs, then builds only what a
# session needs (the program, the board, tuning-cli, tuning-web, iqtag-tool),
# not the tests, fuzzers or benchmarks: on a fresh clone that takes a minute
# or two (the first configure included), later starts a few seconds. Talk to
# it from another terminal with build/host/client/tuning-cli (or the browser
# console, build/host/client/web/tuning-web); type "help" here for
# the board's commands. Needs root, or unprivileged user namespaces, for the
# board's mount namespace. TS_JOBS=N limits the build to N jobs.
#
# --vm runs the shipped mipsel program (build/target/, built first) on the
# emulated board instead: qemu-system-mipsel with Debian's malta kernel and
# the simulated driver as a kernel module (scripts/vm/). The port is
# forwarded from 127.0.0.1 on this machine; the board stops when the program
# ends. The first start downloads the kernel (about 47 MB) into build/vm/.
set -eu
cd "$(dirname "$0")/.."

program=tuning_server
vm=0
while [ $# -gt 0 ]; do
	case "$1" in
	--dn)
		program=tuning_server_dn
		shift
		;;
	--vm)
		vm=1
		shift
		;;
	--help | -h)
		sed -n '3,20s/^# \{0,1\}//p' "$0"
		exit 0
		;;
	--)
		shift
		break
		;;
	-*)
		echo "run-board.sh: unknown option $1 (see --help)" >&2
		exit 2
		;;
	*)
		break
		;;
	esac
done

scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j"${TS_JOBS:-$(nproc)}" --target "$program" board-sim tuning-cli tuning-web \
	iqtag-tool
[ $# -gt 0 ] || set -- 127.0.0.1 9000
if [ "$vm" = 0 ]; then
	exec build/host/sim/board-sim --bin "build/host/$program" -- "$@"
fi

scripts/build-target.sh >/dev/null
run=build/vm/run/board
scripts/vm/vm.sh up "$run"
status=0
TS_BOARD_VM=$(pwd)/$run build/host/sim/board-sim --bin "build/target/$program" -- "$@" || status=$?
scripts/vm/vm.sh down "$run"
exit $status
