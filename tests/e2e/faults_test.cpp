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
#include <csignal>
#include <sys/socket.h>
#include <thread>

#include "iqtag/iq_tag_layout.h"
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
	/* The reset reaches the daemon as a failed receive, never as a signal. */
	EXPECT_NE(board().err().find("recv null \n: Connection reset by peer"), std::string::npos)
		<< board().err();
}

TEST_F(Faults, ThirtyClientsBehindTheServedOneAreServedInTurn)
{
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
	EXPECT_TRUE(waitOut("Intenet break!!!", 2 + kClients)) << out();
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

TEST_F(Faults, DriverFailingEveryIoctlStillGetsEveryAnswer)
{
	REQUIRE_DRIVER();
	driver().setFailAll(true);
	tc::Client c = connect();
	auto reply = c.get(1, 64);
	ASSERT_TRUE(reply) << c.error();
	EXPECT_EQ(reply->size(), 64u);
	/* The block's len was never written: the driver's failure shows only in the warning. */
	EXPECT_TRUE(waitOut("######## checkDataLen 64, ioctlCheckSize -1 ########")) << out();

	std::vector<uint8_t> payload(64, 0x11);
	payload.back() = 5;
	EXPECT_EQ(c.set(5, payload), tc::Accepted);
	EXPECT_TRUE(c.get(0, 456)) << c.error();
	EXPECT_TRUE(c.file(tc::SensorBin, 64, 0, 0)) << c.error();

	auto calls = driver().ioctls();
	ASSERT_EQ(calls.size(), 3u);
	for (const sim::IoctlRecord &call : calls)
		EXPECT_EQ(call.result, -1);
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

} /* namespace */
} /* namespace e2e */
