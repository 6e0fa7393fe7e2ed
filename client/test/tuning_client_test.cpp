// SPDX-License-Identifier: MIT
/*
 * The client's connection attempt: a port nobody listens on is refused at
 * once, and a handshake that is never answered is given up after the
 * client's time-out instead of the kernel's two minutes of retries. The
 * unanswered handshake is made with a listening socket whose accept queue is
 * full, where the kernel drops further SYNs. And peers that would hold a
 * request for ever: one that sends a byte now and then, one that sends
 * notification after notification. And the raw capture, against a peer
 * that serves a top block with a given WDR flag: the length it asks for,
 * and what it refuses before asking.
 */
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/tuning_client.h"

namespace
{

using namespace std::chrono_literals;

struct Fd {
	int fd;
	explicit Fd(int f) : fd(f) {}
	~Fd()
	{
		if (fd >= 0)
			::close(fd);
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
};

sockaddr_in loopback(uint16_t port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

/* A listening socket on an ephemeral port, with the given backlog. */
uint16_t listenOn(const Fd &s, int backlog)
{
	sockaddr_in a = loopback(0);
	socklen_t len = sizeof(a);
	EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
	EXPECT_EQ(::listen(s.fd, backlog), 0);
	EXPECT_EQ(::getsockname(s.fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
	return ntohs(a.sin_port);
}

TEST(ClientConnect, ARefusedPortFailsWithTheReason)
{
	uint16_t port;
	{
		Fd s(::socket(AF_INET, SOCK_STREAM, 0));
		port = listenOn(s, 1); /* a port that was free a moment ago */
	}
	tc::Client c;
	EXPECT_FALSE(c.connect("127.0.0.1", port));
	EXPECT_NE(c.error().find("Connection refused"), std::string::npos) << c.error();
	EXPECT_FALSE(c.connected());
}

TEST(ClientConnect, AnUnansweredHandshakeIsGivenUpAfterTheTimeOut)
{
	Fd server(::socket(AF_INET, SOCK_STREAM, 0));
	const uint16_t port = listenOn(server, 0);
	std::vector<std::unique_ptr<Fd>> fillers;
	for (int i = 0; i < 3; i++) {
		fillers.push_back(
			std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)));
		sockaddr_in a = loopback(port);
		::connect(fillers.back()->fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	}

	tc::Client c;
	c.setTimeout(300ms);
	EXPECT_FALSE(c.connect("127.0.0.1", port));
	EXPECT_NE(c.error().find("no answer within 300 ms"), std::string::npos) << c.error();
	EXPECT_FALSE(c.connected());

	/* Once the queue has room, the same client connects. */
	fillers.clear();
	Fd taken(::accept(server.fd, nullptr, nullptr));
	c.setTimeout(10s);
	EXPECT_TRUE(c.connect("127.0.0.1", port)) << c.error();
}

/* A peer on loopback that runs behave on the one connection it accepts. */
class Peer
{
public:
	explicit Peer(std::function<void(int fd)> behave)
	    : listener_(::socket(AF_INET, SOCK_STREAM, 0))
	{
		port_ = listenOn(listener_, 1);
		thread_ = std::thread([this, behave] {
			Fd c(::accept(listener_.fd, nullptr, nullptr));
			if (c.fd >= 0)
				behave(c.fd);
		});
	}
	~Peer()
	{
		::shutdown(listener_.fd, SHUT_RDWR);
		thread_.join();
	}
	uint16_t port() const { return port_; }

private:
	Fd listener_;
	uint16_t port_ = 0;
	std::thread thread_;
};

bool readHeader(int fd)
{
	uint8_t header[20];
	size_t got = 0;
	while (got < sizeof(header)) {
		ssize_t n = ::recv(fd, header + got, sizeof(header) - got, 0);
		if (n <= 0)
			return false;
		got += size_t(n);
	}
	return true;
}

/* Sends bytes until the client goes away. */
void sendForEver(int fd, const void *bytes, size_t len, std::chrono::milliseconds pause)
{
	while (::send(fd, bytes, len, MSG_NOSIGNAL) == ssize_t(len))
		std::this_thread::sleep_for(pause);
}

TEST(ClientRequest, APeerThatSendsAByteNowAndThenIsGivenUp)
{
	/* Each byte well within the wait for the next one; the whole far past it. */
	Peer peer([](int fd) {
		if (readHeader(fd))
			sendForEver(fd, "x", 1, 20ms);
	});
	tc::Client c;
	c.setTimeout(2s);
	ASSERT_TRUE(c.connect("127.0.0.1", peer.port())) << c.error();
	EXPECT_FALSE(c.get(tc::findModule("awb")->getMode, 1000));
	EXPECT_NE(c.error().find("the reply did not come whole in 2.0 s ("), std::string::npos)
		<< c.error();
	c.close();
}

TEST(ClientRequest, ANotificationFloodIsAPeerOutOfStep)
{
	static const uint8_t note[4] = { 1, 1, 1, 1 };
	const struct {
		const char *what;
		bool afterHeader; /* the flood starts once the request is sent */
	} cases[] = { { "before the request", false }, { "before the reply", true } };
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		Peer peer([&k](int fd) {
			if (!k.afterHeader || readHeader(fd))
				sendForEver(fd, note, sizeof(note), 0ms);
		});
		tc::Client c;
		c.setTimeout(2s);
		ASSERT_TRUE(c.connect("127.0.0.1", peer.port())) << c.error();
		if (!k.afterHeader) {
			pollfd p{ c.fd(), POLLIN, 0 };
			ASSERT_EQ(::poll(&p, 1, 5000), 1);
		}
		EXPECT_FALSE(c.version());
		EXPECT_NE(c.error().find("notification after notification"), std::string::npos)
			<< c.error();
		c.close();
	}
}

/* Many notifications queued while the client was idle are taken, and the request goes on. */
TEST(ClientRequest, NotificationsQueuedWhileIdleAreAllTaken)
{
	Peer peer([](int fd) {
		std::vector<uint8_t> queued(4 * 300, 1);
		if (::send(fd, queued.data(), queued.size(), MSG_NOSIGNAL) !=
		    ssize_t(queued.size()))
			return;
		const uint8_t version[8] = { 0x15, 0x64, 0x34, 0x01 }; /* 20210709 */
		if (readHeader(fd))
			::send(fd, version, sizeof(version), MSG_NOSIGNAL);
		uint8_t end;
		::recv(fd, &end, 1, 0);
	});
	tc::Client c;
	c.setTimeout(2s);
	ASSERT_TRUE(c.connect("127.0.0.1", peer.port())) << c.error();
	pollfd p{ c.fd(), POLLIN, 0 };
	ASSERT_EQ(::poll(&p, 1, 5000), 1); /* one send on loopback: all 1,200 bytes are there */
	auto v = c.version();
	ASSERT_TRUE(v) << c.error();
	EXPECT_EQ(tc::versionNumber(*v), 20210709u);
	EXPECT_EQ(c.notifications(), 300u);
	c.close();
}

uint32_t bigEndian(const uint8_t *p)
{
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

/*
 * Answers every get with a top block whose records hold wdr (sensor s's
 * flag at s * 144 + 108) and every file request with its length of 0x5a,
 * noting each header (optMode, dataMode, checkDataLen, optParam, sensorId).
 */
void servePeer(int fd, uint32_t wdr, std::vector<std::array<uint32_t, 5>> &headers)
{
	for (;;) {
		uint8_t raw[20];
		size_t got = 0;
		while (got < sizeof(raw)) {
			ssize_t n = ::recv(fd, raw + got, sizeof(raw) - got, 0);
			if (n <= 0)
				return;
			got += size_t(n);
		}
		std::array<uint32_t, 5> h;
		for (size_t i = 0; i < 5; i++)
			h[i] = bigEndian(raw + 4 * i);
		headers.push_back(h);
		std::vector<uint8_t> reply(h[2], h[0] == tc::File ? 0x5a : 0);
		for (uint32_t s = 0; h[0] == tc::Get && s < TOP_SENSOR_COUNT; s++)
			if (top_wdr_enable_offset(s) + 4 <= reply.size())
				std::memcpy(&reply[top_wdr_enable_offset(s)], &wdr, 4);
		if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
			return;
	}
}

TEST(ClientCapture, TheTopBlocksFlagSizesTheRawRequest)
{
	const uint64_t frame = 64;
	const struct {
		const char *what;
		uint32_t wdr, sensor;
		uint64_t maxBytes;
		bool refuse; /* the check refuses every flag */
		tc::CaptureResult result;
		uint32_t asked; /* checkDataLen of the file request; 0: none sent */
		unsigned frames;
	} cases[] = {
		{ "WDR off", 0, 1, FILE_REPLY_MAX, false, tc::CaptureResult::Captured, 64, 1 },
		{ "WDR on", 1, 2, FILE_REPLY_MAX, false, tc::CaptureResult::Captured, 128, 2 },
		/* Any other value: the daemon halves the request and reads one frame. */
		{ "flag 2", 2, 0, FILE_REPLY_MAX, false, tc::CaptureResult::Captured, 128, 1 },
		{ "no record", 1, 3, FILE_REPLY_MAX, false, tc::CaptureResult::Captured, 64, 1 },
		{ "two frames over the bound", 1, 0, 127, false, tc::CaptureResult::Refused, 0, 2 },
		{ "one frame at the bound", 0, 0, 64, false, tc::CaptureResult::Captured, 64, 1 },
		{ "refused by the check", 1, 0, FILE_REPLY_MAX, true, tc::CaptureResult::Refused, 0,
		  2 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		std::vector<std::array<uint32_t, 5>> headers;
		tc::RawCapture out;
		std::string reason;
		tc::CaptureResult result;
		{
			Peer peer([&](int fd) { servePeer(fd, k.wdr, headers); });
			tc::Client c;
			c.setTimeout(2s);
			ASSERT_TRUE(c.connect("127.0.0.1", peer.port())) << c.error();
			tc::RawRequest r;
			r.frameBytes = frame;
			r.optParam = 7;
			r.sensorId = k.sensor;
			r.maxBytes = k.maxBytes;
			if (k.refuse)
				r.check = [](uint32_t flag) {
					return "no: " + std::to_string(flag);
				};
			result = c.captureRaw(r, out, reason);
			c.close();
		}
		EXPECT_EQ(result, k.result) << reason;
		EXPECT_EQ(out.frames, k.frames);
		EXPECT_EQ(out.wdr, k.sensor < TOP_SENSOR_COUNT ? k.wdr : 0u);
		ASSERT_EQ(headers.size(), k.asked ? 2u : 1u);
		const std::array<uint32_t, 5> top = { tc::Get, 0, TOP_BLOCK_SIZE, 0, k.sensor };
		EXPECT_EQ(headers[0], top);
		if (k.asked) {
			const std::array<uint32_t, 5> file = { tc::File, tc::Raw, k.asked, 7,
							       k.sensor };
			EXPECT_EQ(headers[1], file);
			EXPECT_EQ(out.bytes, std::vector<uint8_t>(k.asked, 0x5a));
		} else {
			EXPECT_TRUE(out.bytes.empty());
			EXPECT_FALSE(reason.empty());
		}
	}
}

TEST(ClientRequest, TheFixedWaitIsKeptWithinItsBounds)
{
	tc::Client c;
	for (auto [given, kept] : { std::pair{ 0ms, 1ms }, std::pair{ 2147483648ms, 3600000ms },
				    std::pair{ 1500ms, 1500ms } }) {
		c.setTimeout(given);
		EXPECT_EQ(c.timeoutFor(tc::Get, 0), kept) << given.count();
	}
}

} /* namespace */
