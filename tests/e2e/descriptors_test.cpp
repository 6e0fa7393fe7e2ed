/* SPDX-License-Identifier: MIT */
/*
 * Descriptors: a connection that the daemon shut down but never closed
 * would go unseen by every reply and by the resident memory, until the
 * board's descriptor limit (often 1024) is reached days later. Here the
 * daemon's descriptors are listed while one client is served (after a first
 * round of every kind, which opens what the daemon and the simulated driver
 * keep open once used), then again while another is served after some
 * hundred connections of every kind, each ended in its own way: the two
 * lists must have the same length. On the simulated board the daemon also runs under a limit of 64
 * descriptors, so that a leak ends the run early.
 */
#include <sys/resource.h>
#include <sys/socket.h>

#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

class Descriptors : public Daemon
{
protected:
	void SetUp() override
	{
		start();
		if (!target().vm) {
			const struct rlimit limit = { 64, 64 };
			ASSERT_EQ(prlimit(board().pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
		}
	}

	/* The daemon's descriptors while a client of its own is being served. */
	std::vector<std::string> whileServing()
	{
		tc::Client c = connect();
		EXPECT_TRUE(c.version(4)) << c.error() << "\n" << out();
		return board().descriptors();
	}

	static constexpr unsigned kKinds = 7;

	/* Connection i: one of the ways a client can go. */
	void oneConnection(unsigned i)
	{
		tc::Client c = connect();
		switch (i % kKinds) {
		case 0:
			EXPECT_TRUE(c.version(4)) << c.error();
			break;
		case 1:
			EXPECT_TRUE(c.get(21, 64)) << c.error();
			break;
		case 2:
			EXPECT_EQ(c.set(21, { 1, 2, 3 }), tc::Rejected);
			break;
		case 3:
			EXPECT_TRUE(c.file(33, 16)) << c.error();
			break;
		case 4: /* an optMode the daemon ends the connection on */
			EXPECT_TRUE(c.sendHeader({ 7, 0, 0, 0, 0 }));
			break;
		case 5: { /* a header cut off by the client */
			const uint8_t part[10] = {};
			EXPECT_TRUE(c.sendBytes(part, sizeof(part)));
			break;
		}
		case 6: /* a reset in the middle of a request */
			EXPECT_TRUE(c.sendHeader({ 1, 21, 4096, 0, 0 }));
			{
				struct linger hard = { 1, 0 };
				setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
			}
			break;
		}
	}
};

TEST_F(Descriptors, HundredsOfConnectionsOfEveryKindLeaveNoneOpen)
{
	/* A first round opens what the daemon and the board keep open once used. */
	for (unsigned i = 0; i < kKinds; i++)
		oneConnection(i);
	const std::vector<std::string> before = whileServing();
	ASSERT_FALSE(before.empty()) << "the daemon's descriptors could not be listed";
	const unsigned connections = target().vm ? 70 : 210;
	for (unsigned i = 0; i < connections; i++)
		oneConnection(i);
	const std::vector<std::string> after = whileServing();
	EXPECT_EQ(after.size(), before.size()) << ::testing::PrintToString(after);
	EXPECT_TRUE(board().running()) << out();
}

} /* namespace */
} /* namespace e2e */
