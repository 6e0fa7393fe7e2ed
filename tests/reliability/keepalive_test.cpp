/* SPDX-License-Identifier: MIT */
/*
 * Dead-peer detection: the daemon's TCP keepalive (idle 20 s, then a probe
 * every 5 s, 8 unanswered ones end the connection) against a peer that
 * vanishes without closing, and against one that is idle but alive.
 *
 * Each daemon runs in a network namespace of its own (Board::Options::
 * netnsAddresses), listening on 10.241.K.1. Its peer is a thread of this
 * process that moves into a new network namespace of its own and joins the
 * daemon's through a veth pair (10.242.K.2 on its side, 10.242.K.1 on the
 * daemon's), so no packet of the test ever reaches the host's network. Both
 * peers connect and exchange a version request. Then nftables, in the dead
 * peer's namespace, drops every packet in and out: the daemon's probes go
 * unanswered, its receive fails with ETIMEDOUT ("recv null" on standard
 * error) within 90 s, and once the rules are gone a new client is served.
 * The live peer, which answers the probes, is still connected and served at
 * that moment.
 *
 * A third peer vanishes in the middle of a reply: it asks for a 16 MiB raw
 * frame, reads the first MiB slowly, and then its packets are dropped while
 * the daemon still has data on the way. Keepalive does not run while sent
 * data waits for its acknowledgement; the daemon's TCP user time-out (60 s)
 * gives the connection up (without it the kernel would retransmit for about
 * 15 minutes), and once the rules are gone a new client is served. The three
 * run side by side, so the test takes a little over a minute.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDetectionBound = 90s;
constexpr auto kReplyBound = 75s; /* the user time-out, 60 s, and the probing's rounding */
const char *const kTimedOut = "recv null \n: Connection timed out";
constexpr uint32_t kFrame = 16u << 20;

/* In a peer's network namespace: every packet in and out is dropped. */
const char *const kDropRules = "nft 'add table inet ts; "
			       "add chain inet ts in { type filter hook input priority 0; "
			       "policy drop; }; "
			       "add chain inet ts out { type filter hook output priority 0; "
			       "policy drop; }'";

bool run(const std::string &command)
{
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct Peer {
	std::string error;   /* set when the peer could not do its part */
	double detected = 0; /* seconds from the drop to the daemon's failed receive */
	bool servedAfter = false;
};

class Link
{
public:
	explicit Link(int k) : k_(k), board_(options(k)) {}

	sim::Board &board() { return board_; }
	std::string daemonAddress() const { return "10.241." + std::to_string(k_) + ".1"; }

	void start()
	{
		board_.start(target().binary, { daemonAddress(), "9000" }, target().runner);
	}

	/*
	 * Runs in the peer's thread: a network namespace of its own, the veth
	 * pair into the daemon's, a connection and one version request.
	 */
	bool join(tc::Client &c, std::string &error)
	{
		if (unshare(CLONE_NEWNET) != 0) {
			error = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
			return false;
		}
		const std::string k = std::to_string(k_);
		const std::string daemonNs = "/proc/" + std::to_string(board_.pid()) + "/ns/net";
		const std::string steps[] = {
			"ip link set lo up",
			"ip link add vp type veth peer name vd",
			"ip link set vd netns " + std::to_string(board_.pid()),
			"ip addr add 10.242." + k + ".2/24 dev vp",
			"ip link set vp up",
			"nsenter --net=" + daemonNs + " ip addr add 10.242." + k + ".1/24 dev vd",
			"nsenter --net=" + daemonNs + " ip link set vd up",
			"ip route add 10.241." + k + ".0/24 via 10.242." + k + ".1",
		};
		for (const std::string &step : steps) {
			if (!run(step)) {
				error = "failed: " + step;
				return false;
			}
		}
		return version(c, error);
	}

	bool version(tc::Client &c, std::string &error)
	{
		auto deadline = Clock::now() + target().slack();
		while (!c.connect(daemonAddress(), 9000)) {
			if (Clock::now() >= deadline) {
				error = "cannot connect: " + c.error();
				return false;
			}
			std::this_thread::sleep_for(20ms);
		}
		c.setTimeout(target().slack());
		if (!c.version(4)) {
			error = "no version reply: " + c.error();
			return false;
		}
		return true;
	}

private:
	static sim::Board::Options options(int k)
	{
		sim::Board::Options o;
		o.netnsAddresses = { "10.241." + std::to_string(k) + ".1/24" };
		return o;
	}

	const int k_;
	sim::Board board_;
};

/* In the peer's thread: lifts the drop and checks that a new client is served. */
void servedAgain(Link &link, Peer &peer, const std::string &after)
{
	run("nft delete table inet ts");
	tc::Client next;
	std::string error;
	peer.servedAfter = link.version(next, error);
	if (!peer.servedAfter)
		peer.error = after + ": " + error;
}

TEST(Keepalive, PeersThatVanishIdleOrMidReplyAreDroppedAndALiveIdleOneIsKept)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "network namespaces and veth pairs need root";
	if (!run("nft --version") || !run("ip -V") || !run("nsenter --version"))
		GTEST_SKIP() << "nftables, iproute2 and util-linux's nsenter are needed";

	Link deadLink(0), liveLink(1), replyLink(2);
	for (Link *link : { &deadLink, &liveLink, &replyLink }) {
		link->start();
		ASSERT_TRUE(link->board().waitForOut("Version is", target().slack()));
	}
	sim::RawFrameSettings raw;
	raw.frameSize = kFrame;
	raw.width = 2048;
	raw.pieces = 4;
	raw.pieceDelay = 1ms;
	replyLink.board().driver().setRaw(raw);

	std::atomic<bool> dropped{ false };
	Peer dead, live;
	std::thread deadPeer([&] {
		tc::Client c;
		if (!deadLink.join(c, dead.error))
			return;
		/* From now on the peer neither answers nor sends anything. */
		if (!run(kDropRules)) {
			dead.error = "nft could not install the drop rules";
			return;
		}
		const auto from = Clock::now();
		dropped = true;
		bool seen = deadLink.board().waitForErr(kTimedOut, kDetectionBound + 30s);
		dead.detected = std::chrono::duration<double>(Clock::now() - from).count();
		if (!seen) {
			dead.error = "the daemon never gave the dead peer up";
			return;
		}
		servedAgain(deadLink, dead, "after the dead peer");
	});
	std::thread livePeer([&] {
		tc::Client c;
		if (!liveLink.join(c, live.error))
			return;
		/* Idle for as long as the dead peer takes to be found out, and more. */
		auto until = Clock::now() + kDetectionBound;
		while (Clock::now() < until &&
		       !(dropped && deadLink.board().waitForErr(kTimedOut, 1s)))
			std::this_thread::sleep_for(100ms);
		std::this_thread::sleep_for(5s);
		auto v = c.version(4);
		live.servedAfter = v.has_value();
		if (!v)
			live.error = "the idle live peer lost its connection: " + c.error();
	});
	Peer reply;
	std::thread replyPeer([&] {
		tc::Client c;
		if (!replyLink.join(c, reply.error))
			return;
		if (!c.sendHeader({ tc::File, tc::Raw, kFrame, 0, 0 })) {
			reply.error = "raw request: " + c.error();
			return;
		}
		/* Slowly, so that the daemon is still sending when the link goes. */
		std::vector<uint8_t> piece(32 * 1024);
		for (size_t got = 0; got < (1u << 20); got += piece.size()) {
			if (!c.recvExact(piece.data(), piece.size())) {
				reply.error = "raw frame: " + c.error();
				return;
			}
			std::this_thread::sleep_for(10ms);
		}
		if (!run(kDropRules)) {
			reply.error = "nft could not install the drop rules";
			return;
		}
		const auto from = Clock::now();
		/* The send fails unreported; the next header receive then meets the end. */
		sim::Board &b = replyLink.board();
		bool seen = false;
		while (!seen && Clock::now() - from < kReplyBound + 30s) {
			seen = b.waitForOut("Intenet break!!!", 1s) ||
			       b.waitForErr("recv null", 1ms);
		}
		reply.detected = std::chrono::duration<double>(Clock::now() - from).count();
		if (!seen) {
			reply.error = "the daemon never gave up the peer that vanished mid-reply";
			return;
		}
		servedAgain(replyLink, reply, "after the peer that vanished mid-reply");
	});
	deadPeer.join();
	livePeer.join();
	replyPeer.join();

	ASSERT_EQ(dead.error, "") << deadLink.board().out() << deadLink.board().err();
	ASSERT_EQ(live.error, "") << liveLink.board().out() << liveLink.board().err();
	ASSERT_EQ(reply.error, "") << replyLink.board().out() << replyLink.board().err();
	printf("keepalive: dead peer given up %.1f s after its packets were dropped; the idle "
	       "live peer was still served after %.1f s\n",
	       dead.detected, dead.detected + 5);
	RecordProperty("detected_after_s", std::to_string(dead.detected));
	EXPECT_LT(dead.detected, std::chrono::duration<double>(kDetectionBound).count());
	printf("keepalive: the peer that vanished mid-reply was given up %.1f s after its "
	       "packets were dropped\n",
	       reply.detected);
	RecordProperty("mid_reply_given_up_after_s", std::to_string(reply.detected));
	EXPECT_LT(reply.detected, std::chrono::duration<double>(kReplyBound).count());
	EXPECT_TRUE(dead.servedAfter);
	EXPECT_TRUE(live.servedAfter);
	EXPECT_TRUE(reply.servedAfter);
	EXPECT_EQ(liveLink.board().err().find("recv null"), std::string::npos)
		<< liveLink.board().err();

	for (Link *link : { &deadLink, &liveLink, &replyLink }) {
		EXPECT_EQ(link->board().stop(SIGINT), 0);
		EXPECT_EQ(link->board().err().find("ERROR: AddressSanitizer"), std::string::npos)
			<< link->board().err();
	}
}

} /* namespace */
} /* namespace e2e */
