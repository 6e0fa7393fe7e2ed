// SPDX-License-Identifier: MIT
/*
 * The board console's input from a pipe that ends: its last line counts
 * even without a newline, a black level past the sensor's bit depth is
 * refused, and the board serves on after the input ended, until SIGINT.
 * Tried once, for the host tuning_server.
 */
#include <cstdio>
#include <string>

#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

TEST(BoardConsole, ServesOnAfterItsInputEnds)
{
	const std::string boardSim = sim::buildDir() + "/sim/board-sim";
	if (target().underQemu || target().binary != TS_DEFAULT_BINARY ||
	    access(boardSim.c_str(), X_OK) != 0 || access(cliPath().c_str(), X_OK) != 0)
		GTEST_SKIP() << "tried once, with the host tuning_server";
	const std::string port = std::to_string(sim::freePort());
	const std::string cli = cliPath() + " --host 127.0.0.1:" + port;
	const std::string command =
		"printf 'black 1 2 3 1024\\nblack 1 2 3 1023\\nstatus' | timeout -s INT 60 " +
		boardSim + " --bin " + TS_DEFAULT_BINARY + " -- 127.0.0.1 " + port +
		" 2>&1 & board=$!; for i in $(seq 100); do " + cli +
		" version >/dev/null 2>&1 && break; sleep 0.1; done; sleep 0.5; " + cli +
		" version 2>&1; kill -INT $board; wait";
	std::string out;
	if (FILE *pipe = popen(command.c_str(), "r")) {
		char chunk[512];
		for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
			out.append(chunk, n);
		pclose(pipe);
	}
	for (const char *text :
	     { "board-sim: black: bad LEVEL \"1024\" (a number from 0 to 1023)",
	       /* the last line, without its newline */
	       "black 1 2 3 1023",
	       "board-sim: the console's input ended; the board serves until SIGINT or SIGTERM",
	       "version " })
		EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

} /* namespace */
} /* namespace e2e */
