/* SPDX-License-Identifier: MIT */
/*
 * The wire protocol through the real daemon: request headers, the version
 * handshake, the end of a connection and the order in which clients are
 * served.
 */
#include <thread>

#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

class Protocol : public Daemon
{
protected:
	void SetUp() override { start(); }

	/* Sends a header and reads exactly len reply bytes. */
	std::vector<uint8_t> exchange(tc::Client &c, const std::vector<uint8_t> &header, size_t len)
	{
		EXPECT_TRUE(c.sendBytes(header.data(), header.size())) << c.error();
		std::vector<uint8_t> reply(len);
		EXPECT_TRUE(c.recvExact(reply.data(), len)) << c.error();
		return reply;
	}
};

TEST_F(Protocol, VersionReplyHasTheAnnouncedLength)
{
	const uint32_t n = target().versionNumber();
	const uint8_t le[4] = { uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24) };
	tc::Client c = connect();
	for (uint32_t len : { 8u, 4u, 1u, 2u, 3u, 64u }) {
		std::vector<uint8_t> expected(len, 0);
		for (uint32_t i = 0; i < len && i < 4; i++)
			expected[i] = le[i];
		/* dataMode, optParam and sensorId play no part in the handshake. */
		EXPECT_EQ(exchange(c, headerBytes(0, 77, len, 5, 9), len), expected) << len;
	}
}

TEST_F(Protocol, VersionWithLengthZeroSendsNothingAndTheNextHeaderIsRead)
{
	tc::Client c = connect();
	auto empty = headerBytes(0, 0, 0);
	ASSERT_TRUE(c.sendBytes(empty.data(), empty.size()));
	EXPECT_TRUE(waitOut("ComSockSend:invalid param,sockfd=")) << out();
	EXPECT_TRUE(waitOut(",len=0\n")) << out();
	auto v = c.version(4);
	ASSERT_TRUE(v) << c.error();
	EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
}

TEST_F(Protocol, HeaderIsBigEndian)
{
	/* 01 00 00 00 is optMode 0x01000000, not a get. */
	tc::Client c = connect();
	std::vector<uint8_t> h(20, 0);
	h[0] = 1;
	h[11] = 8;
	ASSERT_TRUE(c.sendBytes(h.data(), h.size()));
	EXPECT_TRUE(c.waitClosed(target().slack()));
	EXPECT_TRUE(waitOut("optMode error !!!")) << out();
}

TEST_F(Protocol, HeaderArrivingInPiecesIsCompleted)
{
	tc::Client c = connect();
	auto h = headerBytes(0, 0, 4);
	for (size_t i = 0; i < h.size(); i += 3) {
		ASSERT_TRUE(c.sendBytes(h.data() + i, std::min<size_t>(3, h.size() - i)));
		std::this_thread::sleep_for(20ms);
	}
	std::vector<uint8_t> reply(4);
	ASSERT_TRUE(c.recvExact(reply.data(), 4)) << c.error();
	EXPECT_EQ(tc::versionNumber(reply), target().versionNumber());
}

TEST_F(Protocol, PeerClosingMidHeaderEndsTheConnection)
{
	{
		tc::Client c = connect();
		ASSERT_TRUE(c.sendBytes(headerBytes(0, 0, 8).data(), 10));
	}
	EXPECT_TRUE(waitOut("Intenet break!!!", 2)) << out();
	auto v = connect().version();
	EXPECT_TRUE(v);
}

TEST_F(Protocol, UnknownOptModeClosesAndTheNextClientIsServed)
{
	for (uint32_t mode : { 4u, 7u, 0xffffffffu }) {
		tc::Client c = connect();
		auto h = headerBytes(mode, 0, 8);
		ASSERT_TRUE(c.sendBytes(h.data(), h.size()));
		EXPECT_TRUE(c.waitClosed(target().slack())) << mode;
		auto v = connect().version();
		ASSERT_TRUE(v) << mode;
		EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	}
	EXPECT_TRUE(waitOut("optMode error !!!", 3)) << out();
}

TEST_F(Protocol, VersionAboveTheBoundClosesTheConnection)
{
	tc::Client c = connect();
	auto h = headerBytes(0, 0, 4097);
	ASSERT_TRUE(c.sendBytes(h.data(), h.size()));
	EXPECT_TRUE(c.waitClosed(target().slack()));
	EXPECT_TRUE(waitOut("Socket send data fail !!!")) << out();
	EXPECT_NE(out().find("checkDataLen 4097 is above the bound of 4096"), std::string::npos);
	EXPECT_TRUE(connect().version(4096));
}

TEST_F(Protocol, ASecondClientWaitsInTheBacklogUntilTheFirstEnds)
{
	tc::Client first = connect();
	ASSERT_TRUE(first.version());
	tc::Client second = connect(); /* accepted by the kernel, not yet by the daemon */
	auto h = headerBytes(0, 0, 4);
	ASSERT_TRUE(second.sendBytes(h.data(), h.size()));

	uint8_t byte;
	second.setTimeout(300ms);
	EXPECT_FALSE(second.recvExact(&byte, 1)) << "served while the first client is connected";

	ASSERT_TRUE(first.version()); /* the first is still served */
	first.close();
	second.setTimeout(target().slack());
	std::vector<uint8_t> reply(4);
	ASSERT_TRUE(second.recvExact(reply.data(), 4)) << second.error();
	EXPECT_EQ(tc::versionNumber(reply), target().versionNumber());
}

TEST_F(Protocol, ManyRequestsOnOneConnection)
{
	tc::Client c = connect();
	for (int i = 0; i < 200; i++)
		ASSERT_TRUE(c.version(4)) << i << " " << c.error();
}

} /* namespace */
} /* namespace e2e */
