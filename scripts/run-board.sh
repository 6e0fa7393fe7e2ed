#!/bin/sh
# Builds the host tree and starts a deliverable on the simulated board,
# listening on 127.0.0.1:9000 (or the address and port given as arguments):
#   scripts/run-board.sh [--dn] [ADDRESS [PORT]]
# --dn runs tuning_server_dn (day/night notifications) instead of
# tuning_server. Talk to it from another terminal with
# build/host/client/tuning-cli; type "help" here for the board's commands.
# Needs root, or unprivileged user namespaces, for the board's mount namespace.
set -eu
cd "$(dirname "$0")/.."
program=tuning_server
if [ "${1:-}" = "--dn" ]; then
	program=tuning_server_dn
	shift
fi
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)"
[ $# -gt 0 ] || set -- 127.0.0.1 9000
exec build/host/sim/board-sim --bin "build/host/$program" -- "$@"
