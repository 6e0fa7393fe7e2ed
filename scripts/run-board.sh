#!/bin/sh
# Builds the host tree and starts tuning_server on the simulated board,
# listening on 127.0.0.1:9000 (or the address and port given as arguments).
# Talk to it from another terminal with build/host/client/tuning-cli.
# Needs root, or unprivileged user namespaces, for the board's mount namespace.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)"
[ $# -gt 0 ] || set -- 127.0.0.1 9000
exec build/host/sim/board-sim -- "$@"
