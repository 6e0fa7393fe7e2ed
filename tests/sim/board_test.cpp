/* SPDX-License-Identifier: MIT */
/*
 * Tests of the simulated board under the daemon's view, without the daemon:
 * board_probe (board_probe.c) is launched on boards and does what the daemon
 * does (ioctls on /dev/vpix, the "snapraw" control write through the shell,
 * the NV12 shell steps, select and read of events), printing what it sees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"
#include "common/vpix_abi.h"
#include "sim/board.h"

namespace
{

using namespace std::chrono_literals;

const std::string probe = SIM_PROBE;

/* Runs the probe to its end and returns its stdout. */
std::string runProbe(sim::Board &board, const std::vector<std::string> &args,
		     const sim::Runner &runner = {}, int expectedStatus = 0)
{
	board.start(probe, args, runner);
	EXPECT_EQ(board.wait(30s), expectedStatus) << board.err();
	return board.out();
}

bool has(const std::string &out, const std::string &line)
{
	return out.find(line + "\n") != std::string::npos;
}

uint32_t word(const std::vector<uint8_t> &bytes, size_t offset)
{
	uint32_t v;
	std::memcpy(&v, bytes.data() + offset, 4);
	return v;
}

TEST(Board, LayoutMatchesTheBoard)
{
	sim::Board board;
	struct stat st;
	ASSERT_EQ(lstat(board.hostPath("/dev/vpix").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	ASSERT_EQ(stat(board.hostPath("/proc/qv/isp/isp-w02").c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	ASSERT_EQ(stat(board.hostPath("/tmp").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 01777u);
	for (const char *path :
	     { "/proc/sys/vm/drop_caches", "/dev/mtdblock1", "/etc/sensor", "/usr", "/bin" })
		EXPECT_TRUE(board.exists(path)) << path;

	sim::Board noDevice(sim::Board::Options{ false, {}, false });
	EXPECT_FALSE(noDevice.exists("/dev/vpix"));

	std::string root = board.root();
	{
		sim::Board gone;
		root = gone.root();
	}
	EXPECT_NE(access(root.c_str(), F_OK), 0) << "teardown removes the root";
}

/* The whole road of the daemon: ioctls, a raw snapshot, an NV12 frame, events. */
TEST(Board, DriverCaptureAndEvents)
{
	sim::Board board;
	sim::Driver &driver = board.driver();
	sim::RawFrameSettings raw;
	raw.frameSize = 300000;
	raw.pieces = 6;
	raw.pieceDelay = 5ms;
	driver.setRaw(raw);
	sim::Nv12Settings nv12;
	nv12.frameSize = 640 * 480 * 3 / 2;
	nv12.width = 640;
	driver.setNv12(nv12);
	driver.setSensorName(0, "ov5640");
	driver.injectEvent(1);
	driver.injectFailedRead();
	driver.injectEmptyRead();
	driver.injectEvent(0);

	std::string out = runProbe(board, { "ioctl", "raw", "300000", "0", "5000", "nv12",
					    std::to_string(nv12.frameSize), "0", "5000", "event",
					    "event", "event", "event" });

	EXPECT_TRUE(has(out, "probe vpix=1"));
	EXPECT_TRUE(has(out, "read top result=0 errno=0 len=456 name=ov5640")) << out;
	EXPECT_TRUE(has(out, "write blc result=0 len=456")) << out;
	EXPECT_TRUE(has(out, "ae info result=0 len=256 parId=1")) << out;
	EXPECT_TRUE(has(out, "fionread result=0")) << "other ioctls pass through\n" << out;

	std::vector<sim::IoctlRecord> calls = driver.ioctls();
	ASSERT_EQ(calls.size(), 3u) << "FIONREAD is not the driver's";
	EXPECT_EQ(calls[0].cmd, VPIX_CMD_MODULE_READ);
	EXPECT_EQ(calls[0].parId, 0);
	EXPECT_EQ(calls[0].len, 0xffffffffu);
	EXPECT_EQ(calls[0].optParam, 7u);
	EXPECT_EQ(calls[0].sensorId, 1u);
	EXPECT_EQ(calls[1].cmd, VPIX_CMD_MODULE_WRITE);
	EXPECT_EQ(calls[1].parId, 1);
	EXPECT_EQ(calls[1].len, 456u) << "len as the last read left it";
	EXPECT_EQ(calls[1].data.size(), size_t(VPIX_DATA_SIZE));
	EXPECT_EQ(calls[2].cmd, VPIX_CMD_AE_INFO_READ);

	std::vector<uint8_t> blc = driver.module(1);
	ASSERT_EQ(blc.size(), sim::defaultModule(1).size()) << "a write keeps the store's size";
	EXPECT_EQ(std::string(blc.begin(), blc.begin() + 4), "WRIT");
	EXPECT_TRUE(std::equal(blc.begin(), blc.end(), calls[1].data.begin()));

	EXPECT_EQ(driver.controlWrites(), std::vector<std::string>{ "snapraw 0 1" });
	EXPECT_TRUE(has(out, "after write snap0=1 snap1=0")) << "created before the write returns";
	EXPECT_TRUE(has(out, "snap0 size=300000 reached=1 above=0")) << out;
	ASSERT_TRUE(driver.waitIdle(5s));
	EXPECT_EQ(board.readFile("/tmp/snap0.raw"), sim::rawPattern(raw, 0));
	EXPECT_EQ(driver.lastRaw(0), sim::rawPattern(raw, 0));
	EXPECT_TRUE(driver.lastRaw(1).empty());

	EXPECT_TRUE(has(out, "nv12 size=460800 reached=1 above=0")) << out;
	EXPECT_EQ(driver.lastNv12File(), "/tmp/mountdir/ispsnap0.nv12");
	EXPECT_EQ(board.readFile("/tmp/mountdir/ispsnap0.nv12"), sim::nv12Pattern(nv12));

	EXPECT_TRUE(has(out, "event n=3 errno=0 mode=1")) << out;
	EXPECT_TRUE(has(out, "event n=-1 errno=5 mode=254")) << out;
	EXPECT_TRUE(has(out, "event n=0 errno=0 mode=253")) << out;
	EXPECT_TRUE(has(out, "event n=3 errno=0 mode=0")) << out;
	EXPECT_TRUE(has(out, "probe done"));
}

/* A new frame size replaces both writers' geometry, heights included, and keeps the rest. */
TEST(Board, FrameSizeReplacesTheGeometry)
{
	sim::Board board;
	sim::Driver &driver = board.driver();
	sim::RawFrameSettings raw;
	raw.width = 640;
	raw.height = 480;
	raw.frameSize = 640 * 480 * 2;
	raw.bitDepth = 12;
	driver.setRaw(raw);
	sim::Nv12Settings nv12;
	nv12.width = 640;
	nv12.height = 480;
	nv12.frameSize = 640 * 480 * 3 / 2;
	driver.setNv12(nv12);

	driver.setFrameSize(320, 240);
	const sim::RawFrameSettings r = driver.raw();
	EXPECT_EQ(r.width, 320u);
	EXPECT_EQ(r.height, 240u);
	EXPECT_EQ(r.frameSize, 320u * 240 * 2);
	EXPECT_EQ(r.bitDepth, 12u) << "the other settings kept";
	const sim::Nv12Settings n = driver.nv12();
	EXPECT_EQ(n.width, 320u);
	EXPECT_EQ(n.height, 240u) << "a stale height would make 320 x 480 frames";
	EXPECT_EQ(n.frameSize, 320u * 240 * 3 / 2);
}

/* WDR on for the sensor "snapraw 1 1" serves: two different frames; NV12 of sensor 2. */
TEST(Board, WdrFramesAndOtherSensors)
{
	sim::Board board;
	sim::RawFrameSettings raw;
	raw.frameSize = 4096 * 3;
	raw.bitDepth = 12;
	board.driver().setRaw(raw);
	board.driver().setWdrEnable(1, 1);
	sim::Nv12Settings nv12;
	nv12.frameSize = 6000;
	board.driver().setNv12(nv12);

	std::string out = runProbe(board, { "raw", "12288", "0", "3000", "raw", "12288", "2",
					    "3000", "nv12", "6000", "2", "3000" });

	EXPECT_EQ(board.driver().controlWrites(),
		  (std::vector<std::string>{ "snapraw 0 1", "snapraw 1 1" }));
	EXPECT_TRUE(has(out, "after write snap0=1 snap1=0")) << "sensor 0 has WDR off\n" << out;
	EXPECT_TRUE(has(out, "after write snap0=1 snap1=1")) << out;
	EXPECT_TRUE(has(out, "snap1 size=12288 reached=1 above=0")) << out;
	ASSERT_TRUE(board.driver().waitIdle(5s));
	std::vector<uint8_t> first = board.readFile("/tmp/snap0.raw");
	std::vector<uint8_t> second = board.readFile("/tmp/snap1.raw");
	EXPECT_EQ(first, sim::rawPattern(raw, 0));
	EXPECT_EQ(second, sim::rawPattern(raw, 1));
	EXPECT_NE(first, second);
	for (size_t i = 0; i < first.size(); i += 2)
		ASSERT_LT(word(first, i) & 0xffff, 1u << 12) << "samples of 12 bits";

	EXPECT_EQ(board.driver().lastNv12File(), "/tmp/mountdir/ispsnap3.nv12");
	EXPECT_TRUE(has(out, "nv12 size=6000 reached=1 above=0")) << out;
}

/* The writers' failure modes, as a poller of the file size sees them. */
TEST(Board, FrameFailureModes)
{
	struct Case {
		const char *name;
		bool nv12;
		sim::FrameMode mode;
		const char *expected;
	} cases[] = {
		{ "raw never complete", false, sim::FrameMode::NeverComplete,
		  "snap0 size=7500 reached=0 above=0" },
		{ "raw overshoot", false, sim::FrameMode::Overshoot, "reached=0 above=1" },
		{ "raw no file", false, sim::FrameMode::NoFile, "snap0 exists=0" },
		{ "nv12 overshoot", true, sim::FrameMode::Overshoot, "reached=0 above=1" },
		{ "nv12 nothing written", true, sim::FrameMode::NoFile,
		  "nv12 size=0 reached=0 above=0" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim::Board board;
		sim::RawFrameSettings raw;
		raw.frameSize = 10000;
		raw.pieces = 4;
		raw.mode = c.mode;
		board.driver().setRaw(raw);
		sim::Nv12Settings nv12;
		nv12.frameSize = 10000;
		nv12.pieces = 4;
		nv12.mode = c.mode;
		board.driver().setNv12(nv12);

		/* The probe watches for 1.5 s: the writer's pieces come 2 ms apart, but on a loaded
		 * machine its thread may start late. */
		std::string out =
			runProbe(board, { c.nv12 ? "nv12" : "raw", "10000", "0", "1500" });
		EXPECT_NE(out.find(c.expected), std::string::npos) << out;
	}
}

/* Status and signals pass through the launcher; the preload leaves no trace. */
/*
 * A port from freePort() stays taken for everyone else (a plain bind fails),
 * yet a program that binds it with SO_REUSEADDR, as the daemon does, listens
 * on it.
 */
TEST(Board, FreePortIsHeldButAReusingListenerTakesIt)
{
	const uint16_t port = sim::freePort();
	auto listener = [&](bool reuse) {
		UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
		int one = 1;
		if (reuse)
			setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_port = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		errno = 0;
		bool ok = bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
			  listen(fd.get(), 1) == 0;
		return ok ? 0 : errno;
	};
	EXPECT_EQ(listener(false), EADDRINUSE);
	EXPECT_EQ(listener(true), 0);
	EXPECT_NE(sim::freePort(), port);
}

TEST(Board, LaunchPassesThroughAndCleansUp)
{
	sim::Board board;
	std::string out = runProbe(board, { "env", "exit", "7" }, {}, 7);
	EXPECT_TRUE(has(out, "env preload=- socket=-")) << out;
	EXPECT_TRUE(has(out, "child preload=-")) << out;
	EXPECT_TRUE(board.exists("/probe-cwd.txt")) << "the working directory is the board's /";

	board.start(probe, { "wait" });
	ASSERT_TRUE(board.waitForOut("waiting\n"));
	EXPECT_TRUE(board.running());
	EXPECT_EQ(board.stop(SIGINT), 128 + SIGINT);
	EXPECT_FALSE(board.running());
}

TEST(Board, AFloodedConsoleKeepsItsBeginningAndItsEnd)
{
	sim::Board board;
	std::string out = runProbe(board, { "flood", "64" }); /* 64 MiB */
	EXPECT_LT(out.size(), size_t(32) << 20);
	EXPECT_EQ(out.find("line 0000000000\n"), out.find("line ")) << "its beginning";
	EXPECT_TRUE(has(out, "line 0004194303")) << "its last line";
	EXPECT_TRUE(has(out, "probe done"));
	EXPECT_NE(out.find(" bytes of this output dropped here]\n"), std::string::npos);
}

TEST(Board, FailingDriverAndMissingDevice)
{
	sim::Board board;
	board.driver().setFailAll(true);
	std::string out = runProbe(board, { "ioctl" });
	EXPECT_TRUE(has(out, "read top result=-1 errno=5 len=4294967295 name=")) << out;
	EXPECT_EQ(board.driver().ioctls().size(), 3u) << "failed calls are recorded too";

	sim::Board::Options options;
	options.device = false;
	sim::Board bare(options);
	out = runProbe(bare, {});
	EXPECT_TRUE(has(out, "probe vpix=0")) << out;
}

/* Boards side by side in one process: their own stores, files, events and output. */
TEST(Board, ParallelBoardsDoNotInterfere)
{
	sim::Board a, b;
	sim::RawFrameSettings rawA, rawB;
	rawA.frameSize = 20000;
	rawA.pieceDelay = 20ms;
	rawB.frameSize = 30000;
	rawB.pieceDelay = 20ms;
	a.driver().setRaw(rawA);
	b.driver().setRaw(rawB);
	a.driver().setSensorName(0, "left");
	b.driver().setSensorName(0, "right");
	a.driver().injectEvent(5);

	a.start(probe, { "ioctl", "raw", "20000", "0", "5000", "event" });
	b.start(probe, { "ioctl", "raw", "30000", "0", "5000", "noevent" });
	EXPECT_EQ(a.wait(30s), 0);
	EXPECT_EQ(b.wait(30s), 0);

	EXPECT_TRUE(has(a.out(), "read top result=0 errno=0 len=456 name=left")) << a.out();
	EXPECT_TRUE(has(b.out(), "read top result=0 errno=0 len=456 name=right")) << b.out();
	EXPECT_TRUE(has(a.out(), "snap0 size=20000 reached=1 above=0")) << a.out();
	EXPECT_TRUE(has(b.out(), "snap0 size=30000 reached=1 above=0")) << b.out();
	EXPECT_TRUE(has(a.out(), "event n=3 errno=0 mode=5")) << a.out();
	EXPECT_TRUE(has(b.out(), "event none")) << b.out();
	EXPECT_EQ(a.driver().ioctls().size(), 3u);
	EXPECT_EQ(b.driver().ioctls().size(), 3u);
	EXPECT_EQ(a.driver().controlWrites().size(), 1u);
	EXPECT_EQ(b.driver().controlWrites().size(), 1u);
}

TEST(Board, NetworkNamespaceAddresses)
{
	sim::Board::Options options;
	options.netnsAddresses = { "10.77.0.2/24", "10.77.0.3/24" };
	sim::Board board(options);
	std::string out = runProbe(board, { "addrs", "ioctl" });
	size_t lo = out.find("addr lo 127.0.0.1\n");
	size_t first = out.find("addr eth0 10.77.0.2\n");
	size_t second = out.find("addr eth0 10.77.0.3\n");
	ASSERT_NE(lo, std::string::npos) << out << board.err();
	ASSERT_NE(first, std::string::npos) << out;
	ASSERT_NE(second, std::string::npos) << out;
	EXPECT_LT(lo, first);
	EXPECT_LT(first, second);
	EXPECT_TRUE(has(out, "read top result=0 errno=0 len=456 name=imx307"))
		<< "the driver socket reaches into the namespace\n"
		<< out;
}

/* The probe and the preload library built for mipsel glibc, under qemu-user. */
TEST(Board, MipselUnderQemu)
{
	const std::string probeMipsel = SIM_PROBE_MIPSEL;
	if (probeMipsel.empty())
		GTEST_SKIP() << "no mipsel cross compiler";
	sim::Board board;
	sim::RawFrameSettings raw;
	raw.frameSize = 8192;
	board.driver().setRaw(raw);
	board.driver().injectEvent(2);

	board.start(probeMipsel, { "ioctl", "raw", "8192", "0", "5000", "event", "env" },
		    sim::Runner::qemu("/usr/mipsel-linux-gnu", SIM_PRELOAD_MIPSEL));
	ASSERT_EQ(board.wait(60s), 0) << board.err();
	std::string out = board.out();
	EXPECT_TRUE(has(out, "read top result=0 errno=0 len=456 name=imx307")) << out;
	EXPECT_TRUE(has(out, "snap0 size=8192 reached=1 above=0")) << out;
	EXPECT_TRUE(has(out, "event n=3 errno=0 mode=2")) << out;
	EXPECT_TRUE(has(out, "env preload=- socket=-")) << out;
	EXPECT_EQ(board.driver().ioctls().size(), 3u);
}

} /* namespace */
