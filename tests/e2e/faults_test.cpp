/* SPDX-License-Identifier: MIT */
/*
 * Faults of the peer and of the platform, end to end: a client that goes
 * away in the middle of a payload or of a reply (closing, or resetting the
 * connection), thirty clients at once behind the one being served, a missing
 * /etc/sensor, a tag partition too short for its head or for its block, a
 * driver that fails every ioctl, and SIGINT in the middle of a transfer. In
 * each case the daemon writes its line and the next client is served. (A tag
 * partition that is missing, empty or has bad magics is sensor_test's.)
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <thread>

#include "common/vpix_abi.h"
#include "iqtag/iq_tag_layout.h"
#include "server/protocol.h"
#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

class Faults : public Daemon
{
protected:
	void SetUp() override { start(); }

	/* A new client gets the version: the daemon is serving. */
	void expectServed()
	{
		tc::Client c = connect();
		auto v = c.version(4);
		ASSERT_TRUE(v) << c.error() << "\n" << out();
		EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	}

	/* Connections the daemon has left so far: a closed peer or a failed receive. */
	size_t connectionsLeft() const
	{
		std::string err = board().err();
		size_t failed = 0;
		for (size_t pos = err.find("recv null"); pos != std::string::npos;
		     pos = err.find("recv null", pos + 1))
			failed++;
		return count("Intenet break!!!") + failed;
	}

	bool waitConnectionsLeft(size_t n) const
	{
		auto deadline = std::chrono::steady_clock::now() + target().slack();
		while (connectionsLeft() < n) {
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(5ms);
		}
		return true;
	}

	/* A raw frame of this size, written quickly by the simulated driver. */
	void rawFrame(uint32_t size)
	{
		sim::RawFrameSettings raw;
		raw.frameSize = size;
		raw.width = 2048;
		raw.pieces = 4;
		raw.pieceDelay = 1ms;
		driver().setRaw(raw);
	}

	/*
	 * A client whose small receive buffer keeps most of a large reply in
	 * the daemon, which is thus still sending when the client goes.
	 */
	tc::Client slowReader()
	{
		tc::Client c = connect();
		int rcvbuf = 32 * 1024;
		EXPECT_EQ(setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)), 0);
		return c;
	}

	static void resetOnClose(tc::Client &c)
	{
		linger l{ 1, 0 };
		ASSERT_EQ(setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof(l)), 0);
	}
};

TEST_F(Faults, PeerClosesInTheMiddleOfASetPayload)
{
	struct Case {
		uint32_t len;
		size_t sent;
	} cases[] = {
		{ 20000, 10000 },  /* received into the payload buffer */
		{ 100000, 50000 }, /* above the block: taken off in pieces */
	};
	for (const Case &c : cases) {
		size_t left = connectionsLeft();
		{
			tc::Client client = connect();
			auto h = headerBytes(2, 5, c.len);
			std::vector<uint8_t> bytes(c.sent, 5);
			bytes.insert(bytes.begin(), h.begin(), h.end());
			ASSERT_TRUE(client.sendBytes(bytes.data(), bytes.size())) << client.error();
		}
		EXPECT_TRUE(
			waitOut("recv data is no match check data len, iDataNum 0, checkdatalen " +
				std::to_string(c.len) + "!!!"))
			<< out();
		EXPECT_TRUE(waitConnectionsLeft(left + 1)) << out() << board().err();
		expectServed();
	}
}

TEST_F(Faults, PeerClosesOrResetsInTheMiddleOfAReply)
{
	const uint32_t frame = 4u << 20;
	rawFrame(frame);
	struct Case {
		const char *what;
		tc::Header request;
		bool reset;
	} cases[] = {
		{ "get, close", { tc::Get, 21, 60000, 0, 0 }, false },
		{ "get, reset", { tc::Get, 21, 60000, 0, 0 }, true },
		{ "raw frame, close", { tc::File, tc::Raw, frame, 0, 0 }, false },
		{ "raw frame, reset", { tc::File, tc::Raw, frame, 0, 0 }, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		size_t left = connectionsLeft();
		{
			tc::Client client = slowReader();
			ASSERT_TRUE(client.sendHeader(c.request)) << client.error();
			std::vector<uint8_t> part(1000);
			ASSERT_TRUE(client.recvExact(part.data(), part.size())) << client.error();
			if (c.reset)
				resetOnClose(client);
		}
		EXPECT_TRUE(waitConnectionsLeft(left + 1)) << out() << board().err();
		expectServed();
	}
	/*
	 * The reset reaches the daemon as a failed receive, never as a signal.
	 * (qemu's user network, in front of the emulated board, passes a reset
	 * on as an orderly close.)
	 */
	if (!target().vm) {
		EXPECT_NE(board().err().find("recv null \n: Connection reset by peer"),
			  std::string::npos)
			<< board().err();
	}
}

TEST_F(Faults, ThirtyClientsBehindTheServedOneAreServedInTurn)
{
	if (target().vm)
		GTEST_SKIP() << "qemu's user network does not carry thirty held-back connections "
				"reliably; the host and qemu-user runs cover the backlog";
	tc::Client first = connect();
	ASSERT_TRUE(first.version(4)) << first.error();

	/* More than the listen backlog: the kernel holds back some until there is room. */
	constexpr int kClients = 30;
	std::atomic<int> served{ 0 };
	std::vector<std::thread> clients;
	for (int i = 0; i < kClients; i++) {
		clients.emplace_back([&] {
			tc::Client c;
			if (!c.connect("127.0.0.1", port()))
				return;
			c.setTimeout(60s);
			auto v = c.version(4);
			if (v && tc::versionNumber(*v) == target().versionNumber())
				served++;
		});
	}
	std::this_thread::sleep_for(300ms);
	EXPECT_EQ(served.load(), 0) << "a client was served while the first is connected";
	ASSERT_TRUE(first.version(4)) << first.error();
	first.close();

	for (auto &t : clients)
		t.join();
	EXPECT_EQ(served.load(), kClients);
	EXPECT_TRUE(waitOut("Intenet break!!!", size_t(2 + kClients))) << out();
	expectServed();
}

TEST_F(Faults, MissingSensorDirectoryGivesAZeroReply)
{
	board().removeFile("/etc/sensor");
	tc::Client c = connect();
	auto reply = c.file(tc::SensorBin, 1024, 0, 0);
	ASSERT_TRUE(reply) << c.error();
	EXPECT_EQ(*reply, std::vector<uint8_t>(1024, 0));
	EXPECT_TRUE(waitOut("open error !")) << out();
	c.close();
	expectServed();
}

TEST_F(Faults, ShortTagPartitionGivesAZeroReply)
{
	if (target().dn)
		GTEST_SKIP() << "tuning_server_dn has no tag partition";

	/* Long enough for the checks of the head, too short for the block of area 3. */
	std::vector<uint8_t> cut(IQTAG_MIN_SIZE, 0xff);
	iqtag_store_le32(cut.data() + IQTAG_HEAD_MAGIC_OFFSET, IQTAG_HEAD_MAGIC);
	iqtag_store_le32(cut.data() + IQTAG_END_OFFSET_DUAL, IQTAG_END_MAGIC);

	struct Case {
		const char *what;
		std::vector<uint8_t> image;
		uint32_t sensorId;
		std::string line;
	} cases[] = {
		{ "shorter than the head", std::vector<uint8_t>(1000, 0xff), 0,
		  "invalid tag size:1000" },
		{ "block past the end", cut, 1, "failed to read senser setting from tag file" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		board().writeFile("/dev/mtdblock1", c.image);
		tc::Client client = connect();
		if (c.sensorId == 1) {
			/* The two-sensor layout puts sensor 1 in area 3, read with the top block.
			 */
			if (!target().driver)
				continue;
			driver().setMultiSensorMode(2);
			ASSERT_TRUE(client.get(0, 456)) << client.error();
		}
		auto reply = client.file(tc::SensorBin, IQTAG_DELIVER_SIZE, 1, c.sensorId);
		ASSERT_TRUE(reply) << client.error();
		EXPECT_TRUE(std::all_of(reply->begin(), reply->end(),
					[](uint8_t b) { return b == 0; }));
		EXPECT_TRUE(waitOut(c.line)) << out();
		EXPECT_TRUE(board().readFile("/read_sensor_m71.bin").empty());
		client.close();
		expectServed();
	}
}

/*
 * A driver that fails its calls: every kind of accessor, each after a good
 * read of AWB left 1024 bytes of AWB in the request block. A failed read
 * sends zeros (never the bytes an earlier read left), a failed write is
 * answered 3; each writes a line naming the accessor. Once the driver works
 * again the same requests read the module's bytes and are accepted.
 */
TEST_F(Faults, AFailingDriverIsNeitherAnsweredWithOldDataNorAccepted)
{
	REQUIRE_DRIVER();
	const uint32_t awbLen = 1024;
	driver().setModule(VPIX_ID_AWB, std::vector<uint8_t>(awbLen, 0xab));
	driver().setModule(VPIX_ID_BLC, std::vector<uint8_t>(64, 0xbc));
	const std::string failedRead = ": the driver failed the read, nothing copied: ";
	const std::string failedWrite = ": the driver failed the write: ";
	struct Case {
		const char *accessor;
		uint32_t optMode;
		uint32_t dataMode;
	} cases[] = {
		{ "vpix_get_blc_par", tc::Get, 1 }, /* module read */
		{ "vpix_get_top_par", tc::Get, 0 }, /* module read that refreshes the snapshot */
		{ "vpix_get_ae_info_par", tc::Get, 24 }, /* information reads */
		{ "vpix_get_awb_info_par", tc::Get, 28 },
		{ "vpix_set_gib_par", tc::Set, 5 }, /* module write */
		{ "vpix_set_ae_info_par", tc::Set, 26 },
		{ "vpix_set_ae_minmax", tc::Set, 27 },
		{ "vpix_set_awb_info_par", tc::Set, 29 },
	};
	tc::Client c = connect();
	for (const Case &k : cases) {
		SCOPED_TRACE(k.accessor);
		driver().setFailAll(false);
		ASSERT_TRUE(c.get(21, awbLen)) << c.error();
		driver().setFailAll(true);
		const std::string line = std::string(k.accessor) +
					 (k.optMode == tc::Get ? failedRead : failedWrite) +
					 "Input/output error";
		const size_t lines = count(line);
		if (k.optMode == tc::Get) {
			auto reply = c.get(k.dataMode, 64);
			ASSERT_TRUE(reply) << c.error();
			EXPECT_EQ(*reply, std::vector<uint8_t>(64, 0));
		} else {
			std::vector<uint8_t> payload(64, 0x11);
			payload.back() = uint8_t(k.dataMode);
			EXPECT_EQ(c.set(k.dataMode, payload), tc::Rejected);
		}
		EXPECT_TRUE(waitOut(line, lines + 1)) << out();
	}
	driver().setFailAll(false);
	auto blc = c.get(1, 64);
	ASSERT_TRUE(blc) << c.error();
	EXPECT_EQ(*blc, std::vector<uint8_t>(64, 0xbc));
	std::vector<uint8_t> payload(64, 0x11);
	payload.back() = 5;
	EXPECT_EQ(c.set(5, payload), tc::Accepted);

	/* The failed calls did reach the driver, each once, and were answered -1. */
	size_t failed = 0;
	for (const sim::IoctlRecord &call : driver().ioctls())
		failed += call.result == -1;
	EXPECT_EQ(failed, std::size(cases));
	c.close();
	expectServed();
}

TEST_F(Faults, SigintInTheMiddleOfATransferEndsWithStatusZero)
{
	const uint32_t frame = 16u << 20;
	rawFrame(frame);
	tc::Client c = slowReader();
	ASSERT_TRUE(c.sendHeader({ tc::File, tc::Raw, frame, 0, 0 })) << c.error();
	std::vector<uint8_t> part(64 * 1024);
	ASSERT_TRUE(c.recvExact(part.data(), part.size())) << c.error();

	EXPECT_EQ(board().stop(SIGINT), 0) << out();
	/* The connection ends with the process; the rest of the frame never comes. */
	std::vector<uint8_t> rest(frame - part.size());
	EXPECT_FALSE(c.recvExact(rest.data(), rest.size()));
}

/*
 * A message that stops part-way holds the one connection slot no longer
 * than the message deadline: the daemon writes its line and closes the
 * connection without an answer, and the next client is served. The time
 * between messages stays unlimited: a connection idle for longer than the
 * deadline is still served.
 */
TEST_F(Faults, AMessageThatStopsPartWayIsGivenUpButAnIdleConnectionIsNot)
{
	using Clock = std::chrono::steady_clock;
	const auto deadline = std::chrono::milliseconds(MESSAGE_DEADLINE_MS);
	{
		tc::Client idle = connect();
		ASSERT_TRUE(idle.version(4)) << idle.error();
		std::this_thread::sleep_for(deadline + 1s);
		ASSERT_TRUE(idle.version(4)) << idle.error() << out();
	}

	auto withHeader = [](std::vector<uint8_t> h, size_t payload) {
		h.resize(h.size() + payload, 5);
		return h;
	};
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
		std::string line;
	} cases[] = {
		{ "10 of the 20 header bytes", std::vector<uint8_t>(10, 0),
		  "func_socket_data_check: 10 of the 20 header bytes came, the rest not within "
		  "10000 ms: closing the connection" },
		{ "400 of 1000 set bytes", withHeader(headerBytes(2, 5, 1000), 400),
		  "func_socket_recv_data: the payload of 1000 bytes did not come within 10000 ms, "
		  "closing the connection" },
		{ "50000 of 100000 set bytes (oversized)",
		  withHeader(headerBytes(2, 5, 100000), 50000),
		  "func_socket_recv_data: the payload of 100000 bytes did not come within 10000 "
		  "ms, "
		  "closing the connection" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		tc::Client client = connect();
		ASSERT_TRUE(client.sendBytes(c.bytes.data(), c.bytes.size())) << client.error();
		const auto from = Clock::now();
		/* Nothing comes back, not even a status byte: the connection just ends. */
		client.setTimeout(deadline + target().slack());
		uint8_t byte;
		EXPECT_EQ(recv(client.fd(), &byte, 1, 0), 0) << strerror(errno);
		const auto took = Clock::now() - from;
		EXPECT_GT(took, deadline - 1s);
		EXPECT_LT(took, deadline + target().slack());
		EXPECT_TRUE(waitOut(c.line)) << out();
		expectServed();
	}
	/* The console may lag behind the connection under emulation: wait for the lines. */
	EXPECT_TRUE(waitOut("Socket recv data fail !!!", 2)) << out();
	EXPECT_EQ(count("Socket recv data fail !!!"), 2u) << out();
}

/*
 * SIGINT at several instants after an NV12 request, while the daemon runs
 * the capture's shell commands (rm, mkdir, drop_caches) or waits for
 * the frame: every one ends the daemon at once with status 0. (A daemon that
 * ignored SIGINT while the shell ran would serve on and be killed.) Each
 * instant gets a daemon of its own.
 */
TEST(SigintDuringCapture, EveryInstantAfterAnNv12RequestEndsWithStatusZero)
{
	for (int delayMs : { 0, 1, 2, 3, 4, 6, 8, 10, 12, 15, 20 }) {
		SCOPED_TRACE(std::to_string(delayMs) + " ms after the request");
		sim::Board board;
		const uint16_t port = sim::freePort();
		board.start(target().binary, { "127.0.0.1", std::to_string(port) },
			    target().runner);
		ASSERT_TRUE(board.waitForOut("Version is", target().slack())) << board.out();
		tc::Client c;
		auto deadline = std::chrono::steady_clock::now() + target().slack();
		while (!c.connect("127.0.0.1", port)) {
			ASSERT_LT(std::chrono::steady_clock::now(), deadline) << board.out();
			std::this_thread::sleep_for(10ms);
		}
		c.setTimeout(target().slack());
		/* Answered: the accept loop runs, the SIGINT handler is in place. */
		ASSERT_TRUE(c.version(4)) << c.error();
		ASSERT_TRUE(c.sendHeader({ tc::File, tc::Nv12, 1920 * 1080 * 3 / 2, 0, 0 }))
			<< c.error();
		std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
		EXPECT_EQ(board.stop(SIGINT, target().slack()), 0) << board.out();
	}
}

} /* namespace */
} /* namespace e2e */
