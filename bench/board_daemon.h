/* SPDX-License-Identifier: MIT */
/*
 * BoardDaemon: the deliverable under test, running on a simulated board with
 * the host preload library, listening on 127.0.0.1 and a free port.
 *
 * start() returns once the accept loop runs (a probe connection was taken
 * and its close seen), so that a measurement never includes the start-up.
 * The board is dropped, and the daemon killed, with the object.
 */
#ifndef BENCH_BOARD_DAEMON_H
#define BENCH_BOARD_DAEMON_H

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "client/core/tuning_client.h"
#include "sim/board.h"

namespace bench
{

class BoardDaemon
{
public:
	BoardDaemon() = default;

	/*
	 * False, with the daemon's output on stderr, when it does not come up.
	 * Without the preload library (a static program) the simulated driver
	 * does not answer: the daemon runs, and its ioctls fail.
	 */
	bool start(const std::string &binary, bool preload = true);

	sim::Board &board() { return board_; }
	sim::Driver &driver() { return board_.driver(); }
	pid_t pid() const { return board_.pid(); }
	uint16_t port() const { return port_; }

	/* A connected client; exits the benchmark when the daemon cannot be reached. */
	tc::Client connect();

	/* Reads the top block, so that the daemon's snapshot holds the driver's WDR flag. */
	void setWdr(tc::Client &client, bool on);

private:
	sim::Board board_;
	uint16_t port_ = 0;
};

/* Exits with a message: a benchmark whose set-up failed has nothing to report. */
[[noreturn]] void die(const std::string &what);

} /* namespace bench */

#endif /* BENCH_BOARD_DAEMON_H */
