# SPDX-License-Identifier: MIT
# Sourced by the walk-through scripts: a simulated board (board-sim) whose
# console reads a FIFO, so that a script can type into it.
#
#   board_start DIR PORT    board-sim rooted in DIR, the daemon on 127.0.0.1:PORT,
#                           its console the FIFO DIR/console (file descriptor 9),
#                           its output DIR/board.log; returns once the daemon answers
#   board_say LINE          a line typed into the console (then a moment for it)
#   board_stop              quit, and wait for board-sim to end
#
# Needs $build (the host build directory) and $cli (tuning-cli).
board_start() {
	mkfifo "$1/console"
	"$build/sim/board-sim" --root "$1" --bin "$build/tuning_server" -- 127.0.0.1 "$2" \
		<"$1/console" >"$1/board.log" 2>&1 &
	board_pid=$!
	exec 9>"$1/console"
	for _ in $(seq 50); do
		"$cli" --host "127.0.0.1:$2" version >/dev/null 2>&1 && return 0
		sleep 0.1
	done
	echo "board-sim on port $2 did not answer" >&2
	return 1
}

board_say() {
	printf '%s\n' "$1" >&9
	sleep 0.3
}

board_stop() {
	printf 'quit\n' >&9 || true
	exec 9>&-
	wait "$board_pid" || true
}
