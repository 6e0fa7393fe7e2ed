/* SPDX-License-Identifier: MIT */
/*
 * tuning-web's board link against peers that are no well-behaved board: one
 * whose version reply is no version number is not taken for a board, and a
 * board that sends a byte now and then does not keep a stopping link (the
 * job on the wire and those queued behind it) from ending.
 */
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/tuning_client.h"
#include "client/web/board_link.h"

namespace web
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/*
 * A peer on loopback, one connection at a time: a version request gets
 * versionReply, any other request a byte every 20 ms until the link goes.
 */
class FakeBoard
{
public:
	explicit FakeBoard(std::string versionReply) : reply_(std::move(versionReply))
	{
		listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (bind(listener_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
		    listen(listener_, 4) != 0 ||
		    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
			return;
		port_ = ntohs(a.sin_port);
		thread_ = std::thread([this] { serve(); });
	}
	~FakeBoard()
	{
		stopping_ = true;
		shutdown(listener_, SHUT_RDWR);
		if (thread_.joinable())
			thread_.join();
		close(listener_);
	}
	std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
	void serve()
	{
		while (!stopping_) {
			int c = accept(listener_, nullptr, nullptr);
			if (c < 0)
				return;
			uint8_t header[20];
			while (!stopping_ && recv(c, header, sizeof(header), MSG_WAITALL) == 20) {
				if (header[0] == 0 && header[1] == 0 && header[2] == 0 &&
				    header[3] == 0) {
					if (send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL) < 0)
						break;
					continue;
				}
				while (!stopping_ && send(c, "x", 1, MSG_NOSIGNAL) == 1)
					std::this_thread::sleep_for(20ms);
				break;
			}
			close(c);
		}
	}

	std::string reply_;
	int listener_ = -1;
	uint16_t port_ = 0;
	std::atomic<bool> stopping_{ false };
	std::thread thread_;
};

/* Waits (up to 10 s) until the link's state satisfies done. */
template <typename Done>
LinkState waitFor(const BoardLink &link, Done done)
{
	auto until = Clock::now() + 10s;
	LinkState s = link.state();
	while (!done(s) && Clock::now() < until) {
		link.waitChange(s.generation, 200ms);
		s = link.state();
	}
	return s;
}

TEST(BoardLinkPeers, AReplyThatIsNoVersionNumberIsNoBoard)
{
	FakeBoard peer("HTTP/1.0");
	BoardLink link(peer.host(), {});
	LinkState s = waitFor(link, [](const LinkState &now) { return !now.error.empty(); });
	EXPECT_FALSE(s.connected);
	EXPECT_NE(s.error.find("the reply (48 54 54 50 2f 31 2e 30) is not a version number: is " +
			       peer.host() + " a tuning server?"),
		  std::string::npos)
		<< s.error;
	EXPECT_TRUE(link.eventsSince(0).empty());
}

TEST(BoardLinkPeers, StoppingEndsTheJobOnTheWireAndThoseQueued)
{
	FakeBoard peer(std::string("\x7d\x64\x34\x01\0\0\0\0", 8)); /* 20210813 */
	BoardLink link(peer.host(), {});
	ASSERT_TRUE(waitFor(link, [](const LinkState &s) { return s.connected; }).connected);

	/* 64 KiB at a byte every 20 ms: far longer than anyone waits. */
	BoardLink::Job job = [](tc::Client &c, const tc::Progress &) {
		return bool(c.get(tc::findModule("awb")->getMode, 65536));
	};
	std::vector<std::string> errors(3);
	std::vector<std::thread> requests;
	for (std::string &error : errors)
		requests.emplace_back([&] { EXPECT_FALSE(link.run("get awb", job, error)); });
	waitFor(link, [](const LinkState &s) { return !s.operation.empty(); });
	link.stop();
	for (std::thread &t : requests)
		t.join();
	/* Ended by the stop, not by a time-out. */
	for (const std::string &error : errors)
		EXPECT_EQ(error.find("too slowly"), std::string::npos) << error;
}

TEST(BoardLinkPeers, AConnectionItsCheckDropsIsTriedAgainOnlyAfterTheInterval)
{
	FakeBoard peer(std::string("\x7d\x64\x34\x01\0\0\0\0", 8)); /* 20210813 */
	std::atomic<int> checks{ 0 };
	BoardLink::Options options;
	options.retryInterval = 60s;
	BoardLink link(peer.host(), options);
	link.onConnect([&](tc::Client &, std::string &) {
		checks++;
		return false;
	});
	/*
	 * Whether the first connection came before the check or not, a job that
	 * closes the connection makes the link connect again, and check.
	 */
	if (waitFor(link, [&](const LinkState &s) {
		    return s.connected || checks > 0;
	    }).connected) {
		std::string error;
		link.run(
			"close",
			[](tc::Client &c, const tc::Progress &) {
				c.close();
				return false;
			},
			error);
	}
	auto until = Clock::now() + 10s;
	while (checks == 0 && Clock::now() < until)
		std::this_thread::sleep_for(10ms);
	ASSERT_EQ(checks, 1);
	std::this_thread::sleep_for(300ms);
	EXPECT_EQ(checks, 1) << "connected again without waiting";
	EXPECT_FALSE(link.state().connected);
}

} /* namespace */
} /* namespace web */
