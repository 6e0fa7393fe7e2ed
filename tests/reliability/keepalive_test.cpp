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
 * that moment. The two run side by side, so the test takes about a minute.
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
const char *const kTimedOut = "recv null \n: Connection timed out";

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

TEST(Keepalive, ADeadPeerIsDroppedAndALiveIdleOneIsKept)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "network namespaces and veth pairs need root";
	if (!run("nft --version") || !run("ip -V") || !run("nsenter --version"))
		GTEST_SKIP() << "nftables, iproute2 and util-linux's nsenter are needed";

	Link deadLink(0), liveLink(1);
	deadLink.start();
	liveLink.start();
	ASSERT_TRUE(deadLink.board().waitForOut("Version is", target().slack()));
	ASSERT_TRUE(liveLink.board().waitForOut("Version is", target().slack()));

	std::atomic<bool> dropped{ false };
	Peer dead, live;
	std::thread deadPeer([&] {
		tc::Client c;
		if (!deadLink.join(c, dead.error))
			return;
		/* From now on the peer neither answers nor sends anything. */
		const char *rules = "nft 'add table inet ts; "
				    "add chain inet ts in { type filter hook input priority 0; "
				    "policy drop; }; "
				    "add chain inet ts out { type filter hook output priority 0; "
				    "policy drop; }'";
		if (!run(rules)) {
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
		run("nft delete table inet ts");
		tc::Client next;
		std::string error;
		dead.servedAfter = deadLink.version(next, error);
		if (!dead.servedAfter)
			dead.error = "after the dead peer: " + error;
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
	deadPeer.join();
	livePeer.join();

	ASSERT_EQ(dead.error, "") << deadLink.board().out() << deadLink.board().err();
	ASSERT_EQ(live.error, "") << liveLink.board().out() << liveLink.board().err();
	printf("keepalive: dead peer given up %.1f s after its packets were dropped; the idle "
	       "live peer was still served after %.1f s\n",
	       dead.detected, dead.detected + 5);
	RecordProperty("detected_after_s", std::to_string(dead.detected));
	EXPECT_LT(dead.detected, std::chrono::duration<double>(kDetectionBound).count());
	EXPECT_TRUE(dead.servedAfter);
	EXPECT_TRUE(live.servedAfter);
	EXPECT_EQ(liveLink.board().err().find("recv null"), std::string::npos)
		<< liveLink.board().err();

	for (Link *link : { &deadLink, &liveLink }) {
		EXPECT_EQ(link->board().stop(SIGINT), 0);
		EXPECT_EQ(link->board().err().find("ERROR: AddressSanitizer"), std::string::npos)
			<< link->board().err();
	}
}

} /* namespace */
} /* namespace e2e */
