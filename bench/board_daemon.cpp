/* SPDX-License-Identifier: MIT */
/* The daemon under test on a simulated board (see board_daemon.h). */
#include "bench/board_daemon.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench.h"
#include "common/vpix_abi.h"

namespace bench
{

namespace
{
const auto startTimeout = std::chrono::seconds(10);
} /* namespace */

void die(const std::string &what)
{
	std::fprintf(stderr, "tuning_bench: %s\n", what.c_str());
	std::exit(1);
}

bool BoardDaemon::start(const std::string &binary, bool preload)
{
	port_ = sim::freePort();
	sim::Runner runner;
	if (!preload)
		runner.preload.clear();
	board_.start(binary, { "127.0.0.1", std::to_string(port_) }, runner);
	if (!board_.waitForOut("Version is", startTimeout)) {
		std::fprintf(stderr, "%s", board_.out().c_str());
		return false;
	}
	/* The banner comes before the listen: wait until a connection is taken. */
	const auto deadline = Clock::now() + startTimeout;
	for (;;) {
		tc::Client probe;
		if (probe.connect("127.0.0.1", port_))
			break;
		if (Clock::now() >= deadline) {
			std::fprintf(stderr, "%s", board_.out().c_str());
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return board_.waitForOut("Intenet break!!!", startTimeout);
}

tc::Client BoardDaemon::connect()
{
	tc::Client c;
	if (!c.connect("127.0.0.1", port_))
		die("cannot connect to the daemon: " + c.error());
	return c;
}

void BoardDaemon::setWdr(tc::Client &client, bool on)
{
	driver().setWdrEnable(0, on ? 1 : 0);
	if (!client.get(0, VPIX_TOP_PAR_SIZE))
		die("top-parameter read failed: " + client.error());
}

} /* namespace bench */
