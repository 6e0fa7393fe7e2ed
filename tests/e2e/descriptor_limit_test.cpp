/* SPDX-License-Identifier: MIT */
/*
 * The daemon at its descriptor limit: every descriptor its limit allows is in
 * use (a leak, or a limit too small for what else the process holds), so each
 * accept fails with EMFILE however often it is tried. Clients that connect
 * and never go wait in the listen backlog meanwhile. The daemon must say so
 * once and wait between its tries, spending no core and flooding nothing, and
 * serve again once a descriptor frees. Here the limit is lowered to the
 * descriptors the daemon holds, then raised by one: the same state as 64 in
 * use under a limit of 64, on every board and build.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

/* The same number on MIPS. */
const char kShortage[] = "accept socket error: Too many open files(errno: 24)";

class DescriptorLimit : public Daemon
{
protected:
	std::string procFile(const std::string &name) const
	{
		const std::string path = "/proc/" + std::to_string(board().pid()) + "/" + name;
		if (target().vm) {
			std::vector<uint8_t> bytes = board().readFile(path);
			return std::string(bytes.begin(), bytes.end());
		}
		std::ifstream in(path);
		std::ostringstream text;
		text << in.rdbuf();
		return text.str();
	}

	/* The CPU time the daemon has used, user and system, in seconds; -1 when unknown. */
	double cpuSeconds() const
	{
		const std::string stat = procFile("stat");
		const size_t paren = stat.rfind(')');
		if (paren == std::string::npos)
			return -1;
		/* After the name: state, then fields 4 to 13, then utime and stime. */
		std::istringstream fields(stat.substr(paren + 1));
		std::string skip;
		for (int i = 3; i <= 13; i++)
			fields >> skip;
		unsigned long long utime = 0, stime = 0;
		if (!(fields >> utime >> stime))
			return -1;
		return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
	}

	/* The lowest descriptor number the daemon leaves free. */
	unsigned lowestFree() const
	{
		std::set<unsigned long> used;
		if (target().vm) {
			for (const std::string &name : board().descriptors())
				used.insert(std::strtoul(name.c_str(), nullptr, 10));
		} else {
			std::error_code ec;
			const std::string dir = "/proc/" + std::to_string(board().pid()) + "/fd";
			for (const auto &fd : std::filesystem::directory_iterator(dir, ec))
				used.insert(
					std::strtoul(fd.path().filename().c_str(), nullptr, 10));
		}
		unsigned n = 0;
		while (used.count(n))
			n++;
		return n;
	}

	/*
	 * Starts the daemon and takes every descriptor left to it away; the limit
	 * it is at. The accept it waits in took its descriptor before the limit
	 * came down, so one client is still served; once that one has gone, the
	 * daemon has none left.
	 */
	unsigned startAtTheLimit()
	{
		start();
		const unsigned held = lowestFree();
		EXPECT_GE(held, 4u) << "the standard streams and the listening socket at least";
		EXPECT_TRUE(board().limitDescriptors(held));
		{
			tc::Client last = connect();
			EXPECT_TRUE(last.version(4)) << last.error();
		}
		EXPECT_TRUE(waitOut("Intenet break!!!", 2)) << out();
		return held;
	}
};

TEST_F(DescriptorLimit, WaitsWithoutSpinningOrFloodingAndServesOnceADescriptorFrees)
{
	const unsigned held = startAtTheLimit();
	ASSERT_FALSE(HasFailure());

	/* Peers that connect and never close. */
	std::vector<tc::Client> peers;
	for (int i = 0; i < 4; i++)
		peers.push_back(connect());
	ASSERT_TRUE(waitOut(kShortage)) << out();

	const double before = cpuSeconds();
	ASSERT_GE(before, 0) << "no CPU time of the daemon";
	std::this_thread::sleep_for(3s);
	const double spent = cpuSeconds() - before;
	/* A bound on spinning (a retry loop takes the whole 3 s), not a measure of speed. */
	EXPECT_LT(spent, 0.5) << "CPU seconds in 3 s at the descriptor limit";
	EXPECT_EQ(count(kShortage), 1u) << "one line for the whole shortage";
	EXPECT_NE(out().find(std::string(kShortage) + "\n"), std::string::npos)
		<< "the line is ended";

	/* The peers go and a descriptor frees: a new client is served. */
	peers.clear();
	ASSERT_TRUE(board().limitDescriptors(held + 1));
	tc::Client c = connect();
	EXPECT_TRUE(c.version(4)) << c.error() << "\n" << out();
	EXPECT_EQ(count(kShortage), 1u);
	EXPECT_TRUE(board().running());
}

TEST_F(DescriptorLimit, AnInterruptEndsTheWaitingDaemon)
{
	startAtTheLimit();
	ASSERT_FALSE(HasFailure());
	tc::Client peer = connect();
	ASSERT_TRUE(waitOut(kShortage)) << out();
	EXPECT_EQ(board().stop(SIGINT, target().slack()), 0) << out();
}

} /* namespace */
} /* namespace e2e */
