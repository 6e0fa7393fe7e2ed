/* SPDX-License-Identifier: MIT */
/*
 * The daemon under valgrind's memcheck: 1000 connections of the mixed
 * workload (mix.h), then SIGINT. The daemon ends through _exit(), so what it
 * still holds (the server, the request block) is reachable by design; what
 * counts is "definitely lost" and memcheck's errors, which must both be 0.
 *
 * board-launch hands the simulated driver's preload to a runner as qemu-user
 * takes it ("-E NAME=VALUE" words), which memcheck does not understand: the
 * runner is a shell script that exports those variables and starts memcheck
 * on the daemon. valgrind's own launcher and tool load the preload before
 * the daemon does, so VPIX_SIM_KEEP_ENV tells the library to leave its
 * variables for the daemon, and the simulated driver answers as it does
 * without memcheck.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#include "sim/preload/vpix_sim_proto.h"
#include "tests/e2e/e2e.h"
#include "tests/reliability/mix.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

const char *const kRunner =
	"while [ \"$1\" = -E ]; do export \"$2\"; shift 2; done\n"
	"export " VPIX_SIM_KEEP_ENV "=1\n"
	"exec valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \\\n"
	"\t--show-leak-kinds=definite,possible --vgdb=no \"$@\"\n";

/* A number of memcheck's summary ("definitely lost: 12 bytes", "ERROR SUMMARY: 3"). */
long long summaryNumber(const std::string &err, const std::string &label)
{
	std::smatch m;
	std::regex re(label + ":? +([0-9,]+)");
	if (!std::regex_search(err, m, re))
		return -1;
	std::string digits = m[1];
	digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
	return std::stoll(digits);
}

TEST(Memcheck, MixedWorkloadLeaksNothingAndMakesNoError)
{
	if (std::system("valgrind --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "valgrind is not installed";
	if (target().underQemu)
		GTEST_SKIP() << "memcheck runs the host programs";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "memcheck cannot run a program built with a sanitizer";
#endif

	sim::Board board;
	board.writeFile("/etc/sensor/-m71.bin", mix::sensorFile());
	sim::Runner runner = target().runner;
	/* board-launch splits a runner word at blanks: the script is a file of the board. */
	board.writeFile("/memcheck.sh", std::vector<uint8_t>(kRunner, kRunner + strlen(kRunner)));
	runner.prefix = { "/bin/sh", "/memcheck.sh" };
	const uint16_t port = sim::freePort();
	board.start(target().binary, { "127.0.0.1", std::to_string(port) }, runner);
	ASSERT_TRUE(board.waitForOut("Version is", 60s)) << board.err();

	/* memcheck starts slowly: wait until the daemon accepts. */
	auto deadline = std::chrono::steady_clock::now() + 60s;
	for (tc::Client probe; !probe.connect("127.0.0.1", port);) {
		ASSERT_LT(std::chrono::steady_clock::now(), deadline) << board.err();
		std::this_thread::sleep_for(50ms);
	}

	const unsigned connections = 1000;
	const mix::Workload workload{ port, target().versionNumber(), 60s };
	unsigned failures = 0;
	std::string firstFailure;
	for (unsigned i = 0; i < connections; i++) {
		std::string why;
		if (!workload.run(i, why) && failures++ == 0)
			firstFailure = "connection " + std::to_string(i) + ": " + why;
	}
	EXPECT_EQ(failures, 0u) << firstFailure;

	/*
	 * The daemon is back in accept() once it has seen every client go: all
	 * but those of the unknown optMode, and the probe's.
	 */
	size_t ends = 1;
	for (unsigned i = 0; i < connections; i++)
		ends += i % mix::Workload::kKinds != mix::kUnknownOptMode;
	ASSERT_TRUE(board.waitForOut("Intenet break!!!", 60s, ends)) << board.out();
	EXPECT_EQ(board.stop(SIGINT, 60s), 0) << board.err();

	const std::string err = board.err();
	const long long errors = summaryNumber(err, "ERROR SUMMARY");
	const long long definitely = summaryNumber(err, "definitely lost");
	printf("memcheck: %u connections, %lld errors, definitely lost %lld bytes, possibly lost "
	       "%lld, still reachable %lld\n",
	       connections, errors, definitely, summaryNumber(err, "possibly lost"),
	       summaryNumber(err, "still reachable"));
	if (getenv("TS_SHOW_MEMCHECK"))
		fputs(err.c_str(), stdout);
	EXPECT_EQ(errors, 0) << err;
	/* No leak summary at all: every block was freed or none was ever lost. */
	EXPECT_LE(definitely, 0) << err;
	EXPECT_NE(err.find("HEAP SUMMARY"), std::string::npos) << err;
}

} /* namespace */
} /* namespace e2e */
