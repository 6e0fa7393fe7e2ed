/* SPDX-License-Identifier: MIT */
/*
 * The board's own start path on the emulated board: a root file system made
 * by "cmake --install" of a mipsel build, booted by busybox init
 * (scripts/vm/vm.sh with VM_ROOTFS), where rcS brings the network up by DHCP
 * and the installed etc/init.d/S90tuning_server starts the server with the
 * installed etc/default/tuning_server (plus the test's lines).
 *
 * Each test is one boot; the checks of one boot follow one another in it:
 * the server answers on the board's own address (forwarded from 127.0.0.1
 * on the host), the settings behave as documented, status/stop/restart,
 * a pid file naming another process, the supervision loop after a kill,
 * a shutdown, and a short end-to-end round against the server init started.
 * The board is watched through the guest agent (started by the image's
 * S02agent) and its serial console, which is where the server logs by
 * default (RUNDIR/console.log on the host).
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/tuning_client.h"
#include "sim/board.h"
#include "sim/kmod/vpix_sim_ctl.h"
#include "sim/vm/vm_agent_proto.h"
#include "sim/vm_link.h"

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr const char *kOwnAddress = "0F02000A:2328"; /* 10.0.2.15:9000 in /proc/net/tcp */
constexpr const char *kAnyAddress = "00000000:2328"; /* 0.0.0.0:9000 */
constexpr uint32_t kRawSize = 320 * 240 * 2;
constexpr uint32_t kNv12Size = 320 * 240 * 3 / 2;
constexpr uint32_t kTopSize = 456;

struct Shell {
	int status = -1;
	std::string out;
};

/* A host command's status, its output on stderr. */
int host(const std::string &command)
{
	int status = std::system(command.c_str());
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

/* How a board is made: which build's install, and the lines added to the settings file. */
struct Image {
	const char *build;    /* under the target build root: mipsel-uclibc, mipsel-glibc */
	std::string settings; /* appended to etc/default/tuning_server */
	std::chrono::seconds linkDownFor{ 0 }; /* the NIC's link is down this long from power-on */
};

class ImageBoard
{
public:
	ImageBoard(const std::string &name, const Image &image)
	    : run_(std::string(TS_VM_RUN_ROOT) + "/boot-" + name), port_(sim::freePort())
	{
		/* A qemu that an earlier, killed run left is stopped by its pid file first. */
		host("'" TS_VM_SCRIPT "' down '" + run_ + "' >/dev/null 2>&1");
		std::error_code ec;
		fs::remove_all(run_, ec);
		fs::create_directories(run_);
		const std::string rootfs = run_ + "/rootfs";
		const std::string build = std::string(TS_TARGET_BUILD_ROOT) + "/" + image.build;
		if (host("'" TS_CMAKE "' --install '" + build + "' --prefix '" + rootfs +
			 "' --strip >'" + run_ + "/install.log' 2>&1") != 0) {
			ADD_FAILURE() << "cmake --install " << build
				      << " failed: " << readText(run_ + "/install.log");
			return;
		}
		std::ofstream(rootfs + "/etc/default/tuning_server", std::ios::app)
			<< image.settings;

		const std::string fwd =
			"tcp:127.0.0.1:" + std::to_string(port_) + "-10.0.2.15:9000";
		const std::string env = "VM_ROOTFS='" + rootfs + "' VM_BOOT_TIMEOUT=120 ";
		const std::string vm = "'" TS_VM_SCRIPT "' ";
		if (image.linkDownFor.count() == 0) {
			up_ = host(env + vm + "up '" + run_ + "' " + fwd) == 0;
			agent_ = std::make_unique<sim::AgentLink>(run_ + "/agent.sock");
			return;
		}
		/* Paused at power-on: the link goes down before the guest runs. */
		if (host(env + "VM_PAUSED=1 " + vm + "up '" + run_ + "' " + fwd) != 0)
			return;
		sim::Monitor monitor(run_ + "/monitor.sock");
		monitor.command("set_link n0 off");
		monitor.command("cont");
		std::this_thread::sleep_for(image.linkDownFor);
		monitor.command("set_link n0 on");
		up_ = host(vm + "wait '" + run_ + "'") == 0;
		agent_ = std::make_unique<sim::AgentLink>(run_ + "/agent.sock");
	}

	~ImageBoard() { host("'" TS_VM_SCRIPT "' down '" + run_ + "'"); }

	bool up() const { return up_; }
	uint16_t port() const { return port_; }

	/* A shell command line in the guest, run to its end. */
	Shell sh(const std::string &command, std::chrono::milliseconds timeout = 30s)
	{
		Bytes p;
		sim::putWord(p, static_cast<uint32_t>(timeout.count()));
		for (const char *w : { "/bin/sh", "-c" })
			sim::putText(p, w);
		sim::putText(p, command);
		sim::AgentReply r = agent_->request(VMA_EXEC, p, timeout + 10s);
		Shell s;
		if (r.ok && r.data.size() >= 4) {
			s.status = static_cast<int>(sim::wordAt(r.data, 0));
			s.out.assign(r.data.begin() + 4, r.data.end());
		}
		return s;
	}

	void put(const std::string &path, const Bytes &bytes)
	{
		Bytes p;
		sim::putWord(p, 0644);
		sim::putText(p, path);
		p.insert(p.end(), bytes.begin(), bytes.end());
		EXPECT_TRUE(agent_->request(VMA_PUT, p).ok) << path;
	}

	/* One request of the driver's control device; its status (< 0: -errno). */
	int32_t ctl(uint32_t op, uint32_t arg0 = 0, uint32_t arg1 = 0, const Bytes &data = {},
		    Bytes *answer = nullptr)
	{
		vpix_ctl_req req = { op, arg0, arg1, static_cast<uint32_t>(data.size()) };
		Bytes p(reinterpret_cast<const uint8_t *>(&req),
			reinterpret_cast<const uint8_t *>(&req) + sizeof(req));
		p.insert(p.end(), data.begin(), data.end());
		sim::AgentReply r = agent_->request(VMA_CTL, p);
		if (!r.ok || r.data.size() < sizeof(vpix_ctl_resp))
			return -EPIPE;
		vpix_ctl_resp resp;
		std::memcpy(&resp, r.data.data(), sizeof(resp));
		if (answer)
			answer->assign(r.data.begin() + sizeof(resp), r.data.end());
		return resp.status;
	}

	/* An object the driver hands out in pieces (status: its whole size). */
	Bytes object(uint32_t op, uint32_t arg0 = 0)
	{
		Bytes all;
		for (;;) {
			Bytes piece;
			int32_t size = ctl(op, arg0, static_cast<uint32_t>(all.size()), {}, &piece);
			if (size < 0 || piece.empty())
				return all;
			all.insert(all.end(), piece.begin(), piece.end());
			if (all.size() >= static_cast<size_t>(size))
				return all;
		}
	}

	std::string console() const { return readText(run_ + "/console.log"); }

	/* True once the console holds text at least count times after offset from. */
	bool waitConsole(const std::string &text, size_t count = 1,
			 std::chrono::milliseconds timeout = 20s, size_t from = 0) const
	{
		auto deadline = Clock::now() + timeout;
		for (;;) {
			std::string log = console();
			size_t n = 0;
			for (size_t at = log.find(text, from); at != std::string::npos && n < count;
			     at = log.find(text, at + 1))
				n++;
			if (n >= count)
				return true;
			if (Clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(100ms);
		}
	}

	/* True when the guest has a TCP socket listening on that local address. */
	bool listening(const char *local)
	{
		std::string table = sh("cat /proc/net/tcp").out;
		for (size_t at = table.find(local); at != std::string::npos;
		     at = table.find(local, at + 1))
			if (table.compare(at + 13, 18, " 00000000:0000 0A ") == 0)
				return true;
		return false;
	}

	/* The pid a pid file names when that process lives, else 0. */
	long livePid(const std::string &pidFile)
	{
		Shell s = sh("p=$(cat " + pidFile + ") && kill -0 \"$p\" && echo \"$p\"");
		return s.status == 0 ? std::strtol(s.out.c_str(), nullptr, 10) : 0;
	}

	/* Waits until the pid file names a live process other than not. */
	long waitNewPid(const std::string &pidFile, long not_, std::chrono::seconds timeout = 15s)
	{
		auto deadline = Clock::now() + timeout;
		while (Clock::now() < deadline) {
			long pid = livePid(pidFile);
			if (pid > 0 && pid != not_)
				return pid;
			std::this_thread::sleep_for(200ms);
		}
		return 0;
	}

	/* A client whose version request has been answered: the server is up behind the forward. */
	tc::Client connect(uint32_t version, std::chrono::seconds timeout = 20s)
	{
		auto deadline = Clock::now() + timeout;
		for (;;) {
			tc::Client c;
			c.setTimeout(3s);
			if (c.connect("127.0.0.1", port_)) {
				auto v = c.version(4);
				if (v && tc::versionNumber(*v) == version) {
					c.setTimeout(30s);
					return c;
				}
			}
			if (Clock::now() >= deadline) {
				ADD_FAILURE()
					<< "no answer on 127.0.0.1:" << port_ << ": " << c.error();
				return tc::Client();
			}
			std::this_thread::sleep_for(300ms);
		}
	}

	/* True once qemu has ended. */
	bool waitHalted(std::chrono::seconds timeout)
	{
		long pid = std::strtol(readText(run_ + "/qemu.pid").c_str(), nullptr, 10);
		auto deadline = Clock::now() + timeout;
		while (pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) {
			if (Clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(100ms);
		}
		return true;
	}

private:
	const std::string run_;
	const uint16_t port_;
	bool up_ = false;
	std::unique_ptr<sim::AgentLink> agent_;
};

/* A payload of n bytes whose last byte is the set's trailer. */
Bytes payload(size_t n, uint8_t trailer)
{
	Bytes p(n);
	std::iota(p.begin(), p.end(), uint8_t(0x40));
	p.back() = trailer;
	return p;
}

template <typename T>
Bytes bytesOf(const T &t)
{
	return Bytes(reinterpret_cast<const uint8_t *>(&t),
		     reinterpret_cast<const uint8_t *>(&t) + sizeof(T));
}

/*
 * The end-to-end round against the server that init started: version, get
 * and set, a raw and an NV12 frame, the sensor's file, and with
 * tuning_server_dn a day/night event. The client is closed at its end.
 */
void endToEnd(ImageBoard &b, tc::Client &c, bool dn)
{
	SCOPED_TRACE("end-to-end round");
	Bytes p = payload(64, 21);
	EXPECT_EQ(c.set(21, p), tc::Accepted) << c.error();
	auto back = c.get(21, 64);
	ASSERT_TRUE(back) << c.error();
	EXPECT_EQ(*back, p);

	vpix_ctl_raw_settings raw = { kRawSize, 10, 320, 240, 0, VPIX_CTL_MODE_SAME, 4, 0, 0 };
	ASSERT_EQ(b.ctl(VPIX_CTL_OP_SET_RAW, 0, 0, bytesOf(raw)), 0);
	vpix_ctl_nv12_settings nv12 = { kNv12Size, 320, 240, 0, 4, 0 };
	ASSERT_EQ(b.ctl(VPIX_CTL_OP_SET_NV12, 0, 0, bytesOf(nv12)), 0);
	auto frame = c.file(tc::Raw, kRawSize);
	ASSERT_TRUE(frame) << c.error();
	EXPECT_EQ(*frame, b.object(VPIX_CTL_OP_GET_LAST_RAW, 0)) << "raw frame";
	EXPECT_NE(*frame, Bytes(kRawSize, 0));
	auto picture = c.file(tc::Nv12, kNv12Size);
	ASSERT_TRUE(picture) << c.error();
	EXPECT_EQ(*picture, b.object(VPIX_CTL_OP_GET_LAST_NV12)) << "NV12 frame";
	EXPECT_NE(*picture, Bytes(kNv12Size, 0));

	/* The daemon learns the sensor's name from the top block. */
	Bytes iq = payload(3000, 0x5a);
	b.put("/etc/sensor/imx307-m71.bin", iq);
	ASSERT_TRUE(c.get(0, kTopSize)) << c.error();
	auto file = c.file(tc::SensorBin, 3000, 0, 0);
	ASSERT_TRUE(file) << c.error();
	EXPECT_EQ(*file, iq) << "sensor file";

	if (dn) {
		ASSERT_EQ(b.ctl(VPIX_CTL_OP_INJECT_EVENT, 1), 0);
		EXPECT_TRUE(c.waitNotification(10s)) << c.error();
	}
	auto v = c.version(4);
	EXPECT_TRUE(v) << "out of step after the round: " << c.error();
	c.close();
}

/*
 * tuning_server_uclibc with the installed settings untouched, the link down
 * for the first seconds (a DHCP server that answers late): the script waits
 * for the lease and the server listens on the board's own address. Then
 * status, the round, a kill and the loop's restart, stop, a stale pid file,
 * restart, and a shutdown, in that order.
 */
TEST(BootImage, ServerStartsAtBootIsSupervisedAndStopsAtShutdown)
{
	ImageBoard b("uclibc", { "mipsel-uclibc", "", 6s });
	ASSERT_TRUE(b.up());
	const std::string init = "/etc/init.d/S90tuning_server ";
	const std::string pidFile = "/var/run/tuning_server_uclibc.pid";

	/* Boot: a late lease, waited for; the board's own address, port 9000. */
	ASSERT_TRUE(b.waitConsole("Starting tuning_server_uclibc: OK", 1, 40s)) << b.console();
	std::string log = b.console();
	EXPECT_NE(log.find("udhcpc: eth0 10.0.2.15 (bound)"), std::string::npos) << log;
	EXPECT_NE(log.find("IP is 10.0.2.15 Port is 9000 Version is V-20220424"), std::string::npos)
		<< log;
	EXPECT_EQ(log.find("no IPv4 address"), std::string::npos) << log;
	EXPECT_TRUE(b.listening(kOwnAddress));
	tc::Client c = b.connect(20220424);
	ASSERT_TRUE(c.connected());

	const long first = b.livePid(pidFile);
	ASSERT_GT(first, 0);
	Shell status = b.sh(init + "status");
	EXPECT_EQ(status.status, 0) << status.out;
	EXPECT_EQ(status.out,
		  "tuning_server_uclibc is running (pid " + std::to_string(first) + ")\n");

	endToEnd(b, c, false);
	/* The server's line for the client that went, on the console at once. */
	EXPECT_TRUE(b.waitConsole("Intenet break!!!")) << b.console();

	/* Killed: the loop logs how it ended and starts it again. */
	b.sh("kill -KILL " + std::to_string(first));
	EXPECT_TRUE(b.waitConsole("tuning_server_uclibc (pid " + std::to_string(first) +
				  ") ended: killed by signal 9; starting it again in 2 s"))
		<< b.console();
	const long second = b.waitNewPid(pidFile, first);
	EXPECT_GT(second, 0);
	c = b.connect(20220424);
	EXPECT_TRUE(c.connected());
	c.close();

	/* stop: SIGINT, exit status 0, and the loop ends with it. */
	Shell stop = b.sh(init + "stop");
	EXPECT_EQ(stop.out, "Stopping tuning_server_uclibc: OK\n");
	EXPECT_TRUE(b.waitConsole("tuning_server_uclibc (pid " + std::to_string(second) +
				  ") ended: exit status 0"))
		<< b.console();
	EXPECT_EQ(b.sh(init + "status").status, 1);
	EXPECT_FALSE(b.listening(kOwnAddress));
	EXPECT_EQ(b.sh("pidof tuning_server_uclibc; ls /var/run | grep tuning_server").out, "");

	/* A pid file naming another live process: not trusted, not signalled. */
	Shell other = b.sh("sleep 1000 </dev/null >/dev/null 2>&1 & echo $! >" + pidFile +
			   "; cat " + pidFile);
	const std::string stranger = other.out.substr(0, other.out.find('\n'));
	EXPECT_EQ(b.sh(init + "status").status, 1);
	EXPECT_EQ(b.sh(init + "stop").out, "tuning_server_uclibc is not running\n");
	EXPECT_EQ(b.sh("kill -0 " + stranger).status, 0) << "the script signalled pid " << stranger;
	b.sh("kill " + stranger);
	Shell start = b.sh(init + "start");
	EXPECT_EQ(start.out, "Starting tuning_server_uclibc: OK\n");
	const long third = b.livePid(pidFile);
	EXPECT_GT(third, 0);

	/* restart: a new server, answering. */
	Shell restart = b.sh(init + "restart");
	EXPECT_EQ(restart.out,
		  "Stopping tuning_server_uclibc: OK\nStarting tuning_server_uclibc: OK\n");
	const long fourth = b.livePid(pidFile);
	EXPECT_GT(fourth, 0);
	EXPECT_NE(fourth, third);
	c = b.connect(20220424);
	EXPECT_TRUE(c.connected());
	c.close();

	/* Shutdown: rcK stops the server (SIGINT, status 0) before init ends everything. */
	const size_t before = b.console().size();
	b.sh("reboot");
	EXPECT_TRUE(b.waitHalted(60s)) << b.console().substr(before);
	log = b.console().substr(before);
	EXPECT_NE(log.find("Stopping tuning_server_uclibc: OK"), std::string::npos) << log;
	EXPECT_NE(log.find("tuning_server_uclibc (pid " + std::to_string(fourth) +
			   ") ended: exit status 0"),
		  std::string::npos)
		<< log;
}

/*
 * tuning_server_dn, chosen in the settings with TUNING_SERVER_ARGS: no wait,
 * every address, the round with a day/night event. Then the settings
 * without an address and a board without one: the bounded wait and the
 * fallback, which answers once the address comes.
 */
TEST(BootImage, SettingsChooseProgramAddressAndFallback)
{
	ImageBoard b("dn", { "mipsel-uclibc", "TUNING_SERVER_BIN=/bin/tuning_server_dn\n"
					      "TUNING_SERVER_ARGS=\"0.0.0.0 9000\"\n" });
	ASSERT_TRUE(b.up());
	const std::string init = "/etc/init.d/S90tuning_server ";
	ASSERT_TRUE(b.waitConsole("Starting tuning_server_dn: OK", 1, 40s)) << b.console();
	EXPECT_TRUE(b.waitConsole("IP is 0.0.0.0 Port is 9000 Version is V-20210813"))
		<< b.console();
	EXPECT_TRUE(b.listening(kAnyAddress));
	EXPECT_GT(b.livePid("/var/run/tuning_server_dn.pid"), 0);
	tc::Client c = b.connect(20210813);
	ASSERT_TRUE(c.connected());
	endToEnd(b, c, true);

	/* No address given and none on the board: TUNING_SERVER_WAIT s, then 0.0.0.0 9000. */
	const std::string settings =
		"TUNING_SERVER_BIN=/bin/tuning_server_dn\nTUNING_SERVER_WAIT=2\n";
	b.put("/etc/default/tuning_server", Bytes(settings.begin(), settings.end()));
	b.sh("/etc/init.d/S40network stop; ip addr flush dev eth0");
	auto t0 = Clock::now();
	Shell restart = b.sh(init + "restart");
	double took = std::chrono::duration<double>(Clock::now() - t0).count();
	EXPECT_EQ(restart.out, "Stopping tuning_server_dn: OK\n"
			       "no IPv4 address after 2 s: listening on 0.0.0.0 9000\n"
			       "Starting tuning_server_dn: OK\n");
	EXPECT_GE(took, 2.0);
	EXPECT_TRUE(b.listening(kAnyAddress));
	/* The network comes back: the server that fell back answers on it. */
	b.sh("/etc/init.d/S40network start");
	EXPECT_TRUE(b.waitConsole("udhcpc: eth0 10.0.2.15 (bound)", 2)) << b.console();
	c = b.connect(20210813);
	EXPECT_TRUE(c.connected());
}

/* The glibc build's install: the dynamic tuning_server starts at boot and serves the round. */
TEST(BootImage, GlibcServerStartsAtBoot)
{
	ImageBoard b("glibc", { "mipsel-glibc", "" });
	ASSERT_TRUE(b.up());
	ASSERT_TRUE(b.waitConsole("Starting tuning_server: OK", 1, 40s)) << b.console();
	EXPECT_TRUE(b.waitConsole("IP is 10.0.2.15 Port is 9000 Version is V-20220424"))
		<< b.console();
	EXPECT_TRUE(b.listening(kOwnAddress));
	tc::Client c = b.connect(20220424);
	ASSERT_TRUE(c.connected());
	endToEnd(b, c, false);
}

} /* namespace */
