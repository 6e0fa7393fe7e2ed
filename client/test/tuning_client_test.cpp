// SPDX-License-Identifier: MIT
/*
 * The client's connection attempt: a port nobody listens on is refused at
 * once, and a handshake that is never answered is given up after the
 * client's time-out instead of the kernel's two minutes of retries. The
 * unanswered handshake is made with a listening socket whose accept queue is
 * full, where the kernel drops further SYNs. And peers that would hold a
 * request for ever: one that sends a byte now and then, one that sends
 * notification after notification.
 */
#include <arpa/inet.h>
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

#include "client/tuning_client.h"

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
