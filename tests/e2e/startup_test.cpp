/* SPDX-License-Identifier: MIT */
/*
 * Start-up and shutdown of the daemon: the banner, the choice of address and
 * port, the listening socket's failures, a missing ISP device and SIGINT.
 */
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "common/unique_fd.h"
#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

class Startup : public Daemon
{
};

TEST_F(Startup, BannerEndsWithTheVersionAndSigintGivesStatusZero)
{
	start();
	EXPECT_NE(out().find("IP is 127.0.0.1 Port is " + std::to_string(port()) + " Version is " +
			     target().version() + "\n"),
		  std::string::npos)
		<< out();
	EXPECT_EQ(board().stop(SIGINT), 0);
}

TEST_F(Startup, SigintWhileServingAClientGivesStatusZero)
{
	start();
	tc::Client c = connect();
	ASSERT_TRUE(c.sendBytes(headerBytes(0, 0, 8).data(), 7)); /* a header cut short */
	std::this_thread::sleep_for(100ms);
	EXPECT_EQ(board().stop(SIGINT), 0);
}

TEST_F(Startup, PortArgumentIsReadLikeScanfDecimal)
{
	/* Digits then letters: the digits count. Above 65535: printed whole, bound to the low 16
	 * bits. */
	uint16_t free = sim::freePort();
	struct Case {
		std::string arg;
		std::string shown;
	} cases[] = {
		{ std::to_string(free) + "abc", std::to_string(free) },
		{ std::to_string(65536 + free), std::to_string(65536 + free) },
	};
	for (const Case &c : cases) {
		sim::Board b;
		b.start(target().binary, { "127.0.0.1", c.arg }, target().runner);
		ASSERT_TRUE(b.waitForOut("Port is " + c.shown + " Version is", target().slack()))
			<< c.arg << "\n"
			<< b.out();
		tc::Client client;
		bool up = false;
		for (int i = 0; i < 500 && !up; i++) {
			up = client.connect("127.0.0.1", free);
			if (!up)
				std::this_thread::sleep_for(10ms);
		}
		EXPECT_TRUE(up) << c.arg;
		/* An answer also shows that the accept loop, and so the SIGINT handler, runs. */
		EXPECT_TRUE(client.version(4)) << c.arg;
		client.close();
		EXPECT_EQ(b.stop(SIGINT), 0) << c.arg;
	}
}

TEST_F(Startup, PortWithoutANumberIsMinusOneAndBindsPort65535)
{
	/*
	 * Every run of the suite binds this one port: the lock keeps a daemon of
	 * another test process from answering in this one's place.
	 */
	UniqueFd lock(::open("/tmp/tuning-server-e2e-port-65535.lock", O_RDWR | O_CREAT | O_CLOEXEC,
			     0666));
	ASSERT_TRUE(lock.isValid());
	ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
	startWithArgs({ "127.0.0.1", "port" });
	EXPECT_TRUE(waitOut("IP is 127.0.0.1 Port is -1 Version is")) << out();
	tc::Client c;
	bool up = false;
	for (int i = 0; i < 500 && !up; i++) {
		up = c.connect("127.0.0.1", 65535);
		if (!up)
			std::this_thread::sleep_for(10ms);
	}
	/* Another program may hold 65535; the banner is the point. */
	if (up) {
		auto v = c.version(4);
		ASSERT_TRUE(v) << c.error();
		EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	}
	c.close();
	EXPECT_EQ(board().stop(SIGINT), 0); /* before the lock goes */
}

TEST_F(Startup, AnAddressThatDoesNotConvertFailsTheBindAndEndsWithStatusOne)
{
	/* inet_addr() gives all bits set for these; Linux would bind the broadcast address. */
	for (const std::string addr : { "not-an-address", "255.255.255.255" }) {
		sim::Board b;
		b.start(target().binary, { addr, "9000" }, target().runner);
		EXPECT_EQ(b.wait(target().slack()), 1) << addr << "\n" << b.out();
		EXPECT_NE(b.out().find("Bind socket error: Cannot assign requested addresserrno: " +
				       std::to_string(target().eaddrnotavail())),
			  std::string::npos)
			<< b.out();
		EXPECT_EQ(b.out().find("vpix_server_init"), std::string::npos) << b.out();
	}
}

TEST_F(Startup, AnAddressInUseFailsTheBind)
{
	start();
	sim::Board second;
	second.start(target().binary, { "127.0.0.1", std::to_string(port()) }, target().runner);
	/* SO_REUSEADDR does not let a second listener share a listening port. */
	EXPECT_EQ(second.wait(target().slack()), 1) << second.out();
	EXPECT_NE(second.out().find("Bind socket error: Address already in useerrno: " +
				    std::to_string(target().eaddrinuse())),
		  std::string::npos)
		<< second.out();
}

TEST_F(Startup, OnlyTheFirst15CharactersOfTheAddressAreUsed)
{
	startWithArgs({ "127.0.0.1000000000", "1" });
	EXPECT_TRUE(waitOut("IP is 127.0.0.1000000 Port is 1 Version is")) << out();
}

class NoDevice : public Daemon
{
	sim::Board::Options boardOptions() const override
	{
		sim::Board::Options o;
		o.device = false;
		return o;
	}
};

TEST_F(NoDevice, ReportsTheDeviceAndEndsWithStatusZero)
{
	uint16_t p = sim::freePort();
	startWithArgs({ "127.0.0.1", std::to_string(p) });
	EXPECT_EQ(board().wait(target().slack()), 0);
	std::string text = out();
	size_t open = text.find("Can not open /dev/vpix");
	size_t fail = text.find("vpix_server_init fail !!!");
	ASSERT_NE(open, std::string::npos) << text;
	ASSERT_NE(fail, std::string::npos) << text;
	EXPECT_LT(text.find("Version is"), open);
	EXPECT_LT(open, fail);
}

/* The board's own addresses, in a network namespace of its own. */
class LocalAddress : public Daemon
{
	sim::Board::Options boardOptions() const override
	{
		sim::Board::Options o;
		o.netnsAddresses = { "192.168.1.10/24", "192.168.100.123/24" };
		return o;
	}

protected:
	/*
	 * The version number the daemon answers at host:port inside its network
	 * namespace (a thread of this process joins it), once it listens.
	 */
	std::optional<uint32_t> versionInBoard(const std::string &host, uint16_t p)
	{
		std::optional<uint32_t> number;
		std::thread([&] {
			std::string ns = "/proc/" + std::to_string(board().pid()) + "/ns/net";
			int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
				return;
			close(fd);
			tc::Client c;
			for (int i = 0; i < 1000 && !c.connect(host, p); i++)
				std::this_thread::sleep_for(10ms);
			c.setTimeout(target().slack());
			if (auto v = c.version(4))
				number = tc::versionNumber(*v);
		}).join();
		return number;
	}
};

TEST_F(LocalAddress, WithoutArgumentsTheFirstAddressOtherThanLoopbackIsUsed)
{
	startWithArgs({});
	EXPECT_TRUE(waitOut(std::string("IP is 192.168.1.10 Port is 9000 Version is ") +
			    target().version()))
		<< out();
	EXPECT_EQ(versionInBoard("192.168.1.10", 9000), target().versionNumber()) << out();
	EXPECT_EQ(board().stop(SIGINT), 0);
}

TEST_F(LocalAddress, AFifteenCharacterAddressIsUsedWhole)
{
	startWithArgs({ "192.168.100.123" });
	EXPECT_TRUE(waitOut("IP is 192.168.100.123 Port is 9000 Version is")) << out();
	EXPECT_EQ(versionInBoard("192.168.100.123", 9000), target().versionNumber()) << out();
	EXPECT_EQ(board().stop(SIGINT), 0);
}

class LoopbackOnly : public Daemon
{
	sim::Board::Options boardOptions() const override
	{
		sim::Board::Options o;
		o.netnsAddresses = { "127.0.0.1/8" };
		return o;
	}
};

TEST_F(LoopbackOnly, NoQualifyingAddressGivesAnEmptyAddressAndAFailedBind)
{
	startWithArgs({});
	EXPECT_EQ(board().wait(target().slack()), 1) << out();
	EXPECT_NE(out().find("IP is  Port is 9000 Version is"), std::string::npos) << out();
	EXPECT_NE(out().find("Bind socket error: Cannot assign requested address"),
		  std::string::npos)
		<< out();
}

} /* namespace */
} /* namespace e2e */
