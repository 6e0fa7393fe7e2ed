/* SPDX-License-Identifier: MIT */
/*
 * File requests for frames: raw frames (one, or two with WDR on), NV12
 * frames, the data modes without a file, and the bound of a file reply.
 *
 * The simulated board writes the frames; each test compares the bytes the
 * client received with what the board's writer put into the frame file and
 * with the pattern generator, and reads the daemon's log for the lines that
 * describe the capture. Frames are small (a 320-sample-wide pattern) so that
 * the suite stays quick; only the time-out cases wait for the capture's
 * bound of 5 s.
 */
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/unique_fd.h"
#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kRawSize = kWidth * 240 * 2; /* one raw frame, 16-bit samples */
constexpr uint32_t kNv12Size = kWidth * 240 * 3 / 2;
constexpr uint32_t kTopSize = 456;

/* A recognisable content that no frame writer produces. */
Bytes stale(size_t size, uint8_t seed)
{
	Bytes b(size);
	std::iota(b.begin(), b.end(), seed);
	return b;
}

sim::RawFrameSettings rawSettings(uint32_t frameSize, sim::FrameMode mode = sim::FrameMode::Normal)
{
	sim::RawFrameSettings s;
	s.frameSize = frameSize;
	s.width = kWidth;
	s.mode = mode;
	return s;
}

sim::Nv12Settings nv12Settings(sim::FrameMode mode = sim::FrameMode::Normal)
{
	sim::Nv12Settings s;
	s.frameSize = kNv12Size;
	s.width = kWidth;
	s.mode = mode;
	return s;
}

/* The read-count line for a reply that starts with these bytes (0 past its end). */
std::string readCountLine(int count, uint32_t frameSize, const Bytes &reply)
{
	auto at = [&](size_t i) { return i < reply.size() ? int(reply[i]) : 0; };
	char line[160];
	snprintf(line, sizeof(line), "read number is %d, size is %u, buf is %d,%d,%d,%d\n", count,
		 frameSize, at(0), at(5), at(10), at(20));
	return line;
}

std::string getRawLine(uint32_t size, uint32_t frameSize, uint32_t wdr, uint32_t sensor)
{
	return "get raw into!!!" + std::to_string(size) + "," + std::to_string(frameSize) + "," +
	       std::to_string(wdr) + "," + std::to_string(sensor) + "\n";
}

std::string timeoutLine(const std::string &path, uint32_t size)
{
	return path + " did not reach " + std::to_string(size) +
	       " bytes within 5000 ms, sending what was read";
}

class Capture : public Daemon
{
protected:
	void SetUp() override
	{
		start();
		client_ = connect();
	}

	Bytes file(uint32_t dataMode, uint32_t len, uint32_t sensorId = 0)
	{
		auto reply = client_.file(dataMode, len, 0, sensorId);
		EXPECT_TRUE(reply) << client_.error() << "\n" << out();
		return reply ? *reply : Bytes();
	}

	/* Gives sensor 0 this WDR flag and lets the daemon read the top block. */
	void setWdr(uint32_t wdr)
	{
		driver().setWdrEnable(0, wdr);
		auto top = client_.get(0, kTopSize);
		ASSERT_TRUE(top) << client_.error();
	}

	/* Waits until the log holds every line of the requests so far. */
	void flushLog()
	{
		/* A request whose first line is unique comes after them. */
		const uint32_t marker = 1000 + markers_++;
		file(0, 0, marker);
		ASSERT_TRUE(waitOut("sensor id is " + std::to_string(marker) + "\n")) << out();
	}

	void expectInStep()
	{
		auto v = client_.version(4);
		ASSERT_TRUE(v) << client_.error() << "\n" << out();
		EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	}

	tc::Client client_;
	uint32_t markers_ = 0;
};

TEST_F(Capture, OneRawFrameIsTheFileAsTheDriverWroteIt)
{
	struct Case {
		uint32_t sensor;
		uint32_t size;
		const char *command;
	} cases[] = {
		{ 0, kRawSize, "snapraw 0 1" },
		{ 1, kRawSize, "snapraw 1 1" },
		{ 2, kRawSize, "snapraw 1 1" },
		{ 3, kRawSize, "snapraw 1 1" }, /* no record: WDR reads 0 */
		{ 0, 8, "snapraw 0 1" },	/* the read-count line names bytes past the end */
	};
	for (const Case &c : cases) {
		SCOPED_TRACE("sensor " + std::to_string(c.sensor) + ", " + std::to_string(c.size) +
			     " bytes");
		auto settings = rawSettings(c.size);
		driver().setRaw(settings);
		Bytes reply = file(tc::Raw, c.size, c.sensor);
		EXPECT_TRUE(sameBytes(reply, driver().lastRaw(0)));
		EXPECT_TRUE(sameBytes(reply, sim::rawPattern(settings, 0)));
		ASSERT_FALSE(driver().controlWrites().empty());
		EXPECT_EQ(driver().controlWrites().back(), c.command);
		EXPECT_TRUE(
			waitOut("func_socket_send_file:" + std::to_string(target().lineSendFile()) +
				" checkDataLen is " + std::to_string(c.size) + ", sensor id is " +
				std::to_string(c.sensor) + "\n"))
			<< out();
		EXPECT_TRUE(waitOut(getRawLine(c.size, c.size, 0, c.sensor))) << out();
		EXPECT_TRUE(waitOut(readCountLine(int(c.size), c.size, reply))) << out();
	}
	EXPECT_EQ(driver().controlWrites().size(), std::size(cases));
	EXPECT_EQ(count("get raw wdr into!!!"), 0u);
}

TEST_F(Capture, WdrFlagComesFromTheLastTopRead)
{
	REQUIRE_DRIVER();
	const auto settings = rawSettings(kRawSize);
	driver().setRaw(settings);
	const Bytes first = sim::rawPattern(settings, 0);
	const Bytes second = sim::rawPattern(settings, 1);
	ASSERT_FALSE(sameBytes(first, second));

	struct Case {
		const char *what;
		uint32_t wdr;
		bool readTop; /* let the daemon read the top block before the request */
		uint32_t len;
		unsigned frames; /* frames the reply holds */
	} cases[] = {
		{ "WDR set in the driver, top block not read yet", 1, false, kRawSize, 1 },
		{ "WDR 1, two whole frames", 1, true, 2 * kRawSize, 2 },
		{ "WDR 1, odd length: last byte zero", 1, true, 2 * kRawSize + 1, 2 },
		{ "WDR 2: half read, no second frame", 2, true, 2 * kRawSize, 1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.readTop)
			setWdr(c.wdr);
		else
			driver().setWdrEnable(0, c.wdr);
		const size_t wdrLines = count("get raw wdr into!!!");
		const uint32_t frameSize = c.readTop && c.wdr ? c.len / 2 : c.len;
		const std::string readLine = readCountLine(int(kRawSize), kRawSize, first);
		const size_t readLines = count(readLine);

		Bytes reply = file(tc::Raw, c.len);
		Bytes expected(c.len, 0);
		std::copy(first.begin(), first.end(), expected.begin());
		if (c.frames == 2)
			std::copy(second.begin(), second.end(), expected.begin() + kRawSize);
		EXPECT_TRUE(sameBytes(reply, expected));
		EXPECT_TRUE(sameBytes(driver().lastRaw(0), first));

		EXPECT_TRUE(waitOut(getRawLine(c.len, frameSize, c.readTop ? c.wdr : 0, 0)))
			<< out();
		/* Both read-count lines name the start of the first frame. */
		EXPECT_TRUE(waitOut(readLine, readLines + c.frames)) << out();
		EXPECT_EQ(count("get raw wdr into!!!"), wdrLines + (c.frames - 1)) << out();
	}
}

TEST_F(Capture, WdrSecondFrameThatNeverCompletesLeavesZerosBehindTheFirst)
{
	REQUIRE_DRIVER();
	sim::RawFrameSettings settings = rawSettings(kRawSize, sim::FrameMode::Normal);
	settings.secondMode = sim::FrameMode::NeverComplete;
	driver().setRaw(settings);
	setWdr(1);

	Bytes reply = file(tc::Raw, 2 * kRawSize);
	Bytes expected(2 * kRawSize, 0);
	const Bytes first = sim::rawPattern(settings, 0);
	std::copy(first.begin(), first.end(), expected.begin());
	EXPECT_TRUE(sameBytes(reply, expected));
	EXPECT_TRUE(waitOut(timeoutLine("/tmp/snap1.raw", kRawSize))) << out();
	EXPECT_EQ(count(timeoutLine("/tmp/snap0.raw", kRawSize)), 0u) << out();
	expectInStep();
}

/*
 * A control write that hangs (a driver that does not answer) holds the
 * capture's shell: the daemon kills it after its bound, goes on with the
 * capture and serves the connection on. Where the kill cannot end the write
 * (the simulated board's control file), the shell is left behind after one
 * more second.
 */
TEST_F(Capture, AShellThatDoesNotEndIsKilledAndTheConnectionGoesOn)
{
	REQUIRE_DRIVER();
	using namespace std::chrono_literals;
	sim::RawFrameSettings settings = rawSettings(kRawSize);
	settings.controlStall = 12500ms; /* past the bound and the second after the kill */
	driver().setRaw(settings);
	client_.setTimeout(20s + target().slack());

	Bytes reply = file(tc::Raw, kRawSize);
	EXPECT_TRUE(sameBytes(reply, sim::rawPattern(settings, 0)));
	EXPECT_TRUE(waitOut("shell \"cd /proc/qv/isp/; echo \"snapraw 0 1\" > isp-w02\" did not "
			    "end within 10000 ms: killed\n"))
		<< out();
	expectInStep();
}

TEST_F(Capture, FrameFilesLeftBehindOrMissing)
{
	REQUIRE_DRIVER();
	/* The control write creates nothing: only the files put there below exist. */
	driver().setRaw(rawSettings(kRawSize, sim::FrameMode::NoFile));
	const Bytes old0 = stale(kRawSize, 7);
	const Bytes old1 = stale(kRawSize, 90);

	struct Case {
		const char *what;
		uint32_t wdr;
		bool snap0, snap1; /* files of the right size left by an earlier capture */
		uint32_t len;
		unsigned openErrors;
		bool wdrLine;
	} cases[] = {
		{ "no frame file", 0, false, false, kRawSize, 1, false },
		{ "no frame file, WDR: the capture ends at the first", 1, false, true, 2 * kRawSize,
		  1, false },
		{ "a file of the right size ends the wait at once", 0, true, false, kRawSize, 0,
		  false },
		{ "WDR, the second file missing", 1, true, false, 2 * kRawSize, 1, true },
		{ "WDR, both files left behind", 1, true, true, 2 * kRawSize, 0, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		setWdr(c.wdr);
		if (c.snap0)
			board().writeFile("/tmp/snap0.raw", old0);
		else
			board().removeFile("/tmp/snap0.raw");
		if (c.snap1)
			board().writeFile("/tmp/snap1.raw", old1);
		else
			board().removeFile("/tmp/snap1.raw");
		const size_t errors = count("open error !\n");
		const size_t wdrLines = count("get raw wdr into!!!");
		const std::string rawLine = getRawLine(c.len, c.wdr ? c.len / 2 : c.len, c.wdr, 0);
		const size_t rawLines = count(rawLine);

		Bytes reply = file(tc::Raw, c.len);
		Bytes expected(c.len, 0);
		if (c.snap0)
			std::copy(old0.begin(), old0.end(), expected.begin());
		if (c.snap0 && c.snap1 && c.wdr == 1)
			std::copy(old1.begin(), old1.end(), expected.begin() + kRawSize);
		EXPECT_TRUE(sameBytes(reply, expected));

		flushLog();
		EXPECT_EQ(count(rawLine), rawLines + 1) << out();
		EXPECT_EQ(count("open error !\n"), errors + c.openErrors) << out();
		EXPECT_EQ(count("get raw wdr into!!!"), wdrLines + c.wdrLine) << out();
	}
	EXPECT_EQ(count("did not reach"), 0u) << out();
}

/*
 * /tmp is anyone's on a board: a link planted as the frame file is not
 * followed to a file the client must not see, and a FIFO is not waited on
 * for ever. Either gives zeros and the connection goes on.
 */
TEST_F(Capture, APlantedFrameFileIsNeitherFollowedNorWaitedOn)
{
	REQUIRE_DRIVER();
	driver().setRaw(rawSettings(kRawSize, sim::FrameMode::NoFile));
	board().writeFile("/etc/secret", stale(kRawSize, 33), 0600);
	const std::string snap0 = "/tmp/snap0.raw";
	struct Case {
		const char *what;
		std::function<void()> plant;
		std::string line;
	} cases[] = {
		{ "a link to another file", [&] { board().makeSymlink("/etc/secret", snap0); },
		  snap0 + " is a symbolic link, not followed\nopen error !\n" },
		{ "a FIFO", [&] { board().makeFifo(snap0); },
		  snap0 + " is not a regular file of its own, not read\n" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		board().removeFile(snap0);
		c.plant();
		const size_t lines = count(c.line);
		EXPECT_EQ(file(tc::Raw, kRawSize), Bytes(kRawSize, 0));
		EXPECT_TRUE(waitOut(c.line, lines + 1)) << out();
		expectInStep();
	}
	board().removeFile(snap0);
	EXPECT_EQ(count("read number is"), 0u) << out();
}

TEST_F(Capture, Nv12UsesTheFileOfItsSensor)
{
	const auto settings = nv12Settings();
	driver().setNv12(settings);
	struct Case {
		uint32_t sensor;
		const char *path;
	} cases[] = {
		{ 0, "/tmp/mountdir/ispsnap0.nv12" },
		{ 1, "/tmp/mountdir/ispsnap3.nv12" },
		{ 2, "/tmp/mountdir/ispsnap3.nv12" },
		{ 5, "/tmp/mountdir/ispsnap3.nv12" },
	};
	const std::string sizeLine = "size is " + std::to_string(kNv12Size) + " \n";
	for (const Case &c : cases) {
		SCOPED_TRACE("sensor " + std::to_string(c.sensor));
		const size_t reads =
			count(readCountLine(int(kNv12Size), kNv12Size, sim::nv12Pattern(settings)));
		Bytes reply = file(tc::Nv12, kNv12Size, c.sensor);
		EXPECT_EQ(driver().lastNv12File(), c.path);
		EXPECT_TRUE(sameBytes(reply, driver().lastNv12()));
		EXPECT_TRUE(sameBytes(reply, sim::nv12Pattern(settings)));
		EXPECT_TRUE(waitOut(readCountLine(int(kNv12Size), kNv12Size, reply), reads + 1))
			<< out();
	}
	/* The previous capture's directory was removed: only the last frame file is left. */
	EXPECT_TRUE(board().exists("/tmp/mountdir/ispsnap3.nv12"));
	EXPECT_FALSE(board().exists("/tmp/mountdir/ispsnap0.nv12"));
	EXPECT_EQ(count(sizeLine), target().dn ? 0u : std::size(cases)) << out();
	EXPECT_TRUE(driver().controlWrites().empty());
}

/*
 * Another user of the board re-creates /tmp/mountdir whenever it is missing
 * and plants the frame file in it as a link to /etc/x, racing the capture's
 * rm and mkdir. However each race goes, /etc/x is never made: a capture
 * either gets its frame or refuses the other user's directory with a line
 * and answers zeros.
 */
TEST_F(Capture, AnotherUserRacingForTheNv12DirectoryGetsNothing)
{
	REQUIRE_DRIVER();
	if (geteuid() != 0)
		GTEST_SKIP() << "starting another user needs root";
	const auto settings = nv12Settings();
	driver().setNv12(settings);
	const Bytes frame = sim::nv12Pattern(settings);
	board().removeFile("/etc/x");
	board().startIntruder("/tmp/mountdir", "ispsnap0.nv12", "../../etc/x");
	/* It has begun: the directory, missing after the board's reset, is its own. */
	const auto until = std::chrono::steady_clock::now() + target().slack();
	while (!board().isSymlink("/tmp/mountdir/ispsnap0.nv12") &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	ASSERT_TRUE(board().isSymlink("/tmp/mountdir/ispsnap0.nv12"))
		<< "the other user did not start";
	unsigned refused = 0;
	for (int i = 0; i < 12; i++) {
		Bytes reply = file(tc::Nv12, kNv12Size);
		if (reply == frame)
			continue;
		refused++;
		EXPECT_TRUE(
			std::all_of(reply.begin(), reply.end(), [](uint8_t b) { return b == 0; }));
	}
	board().stopIntruder();
	flushLog();
	RecordProperty("refused", std::to_string(refused));
	EXPECT_FALSE(board().exists("/etc/x"));
	EXPECT_EQ(count("/tmp/mountdir belongs to user 65534, not to the daemon's, not used\n"),
		  refused)
		<< out();
	expectInStep();
}

TEST_F(Capture, RequestsWithoutAFileGetZeros)
{
	struct Case {
		uint32_t dataMode;
		uint32_t len;
		uint32_t sensor;
	} cases[] = {
		{ 29, 16, 0 },
		{ 33, 16, 2 },
		{ 0xffffffff, 16, 1 },
		{ 29, 0, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE("dataMode " + std::to_string(c.dataMode));
		Bytes reply = file(c.dataMode, c.len, c.sensor);
		EXPECT_EQ(reply, Bytes(c.len, 0));
		EXPECT_TRUE(
			waitOut("func_socket_send_file:" + std::to_string(target().lineSendFile()) +
				" checkDataLen is " + std::to_string(c.len) + ", sensor id is " +
				std::to_string(c.sensor) + "\n"))
			<< out();
		EXPECT_TRUE(waitOut("func_socket_send_file" +
				    std::to_string(target().lineSendFileMode()) +
				    "data Mode error !!! data mode is " +
				    std::to_string(int32_t(c.dataMode)) + "\n"))
			<< out();
		expectInStep();
	}
	EXPECT_TRUE(driver().controlWrites().empty());
	EXPECT_FALSE(board().exists("/tmp/mountdir"));
}

TEST_F(Capture, ReplyAboveTheBoundClosesTheConnection)
{
	driver().setRaw(rawSettings(kRawSize));
	auto header = headerBytes(tc::File, tc::Raw, (64u << 20) + 1);
	ASSERT_TRUE(client_.sendBytes(header.data(), header.size()));
	EXPECT_TRUE(client_.waitClosed(target().slack()));
	EXPECT_TRUE(waitOut("func_socket_send_file: checkDataLen 67108865 is above the bound of "
			    "67108864 bytes, closing the connection\n"))
		<< out();
	EXPECT_TRUE(waitOut("Socket send data fail !!!")) << out();
	EXPECT_TRUE(driver().controlWrites().empty());

	client_ = connect();
	Bytes reply = file(tc::Raw, kRawSize);
	EXPECT_TRUE(sameBytes(reply, driver().lastRaw(0)));
}

/* A frame that never has exactly the asked size: the wait's bound ends the capture. */
struct Timeout {
	const char *name;
	uint32_t dataMode;
	sim::FrameMode mode;
	const char *path;
};

/* The case's name, not its bytes, in the listing of the tests. */
void PrintTo(const Timeout &t, std::ostream *os)
{
	*os << t.name;
}

class CaptureTimeout : public Capture, public ::testing::WithParamInterface<Timeout>
{
};

TEST_P(CaptureTimeout, SendsZerosAndTheConnectionGoesOn)
{
	const Timeout &t = GetParam();
	uint32_t size;
	if (t.dataMode == tc::Raw) {
		size = kRawSize;
		driver().setRaw(rawSettings(size, t.mode));
	} else {
		size = kNv12Size;
		driver().setNv12(nv12Settings(t.mode));
		/* A frame of the right size from before is removed with its directory. */
		board().writeFile(t.path, stale(size, 3));
	}
	Bytes reply = file(t.dataMode, size);
	EXPECT_EQ(reply, Bytes(size, 0));
	EXPECT_TRUE(waitOut(timeoutLine(t.path, size))) << out();
	EXPECT_EQ(count("read number is"), 0u) << out();
	expectInStep();
}

INSTANTIATE_TEST_SUITE_P(
	Frames, CaptureTimeout,
	::testing::Values(Timeout{ "RawNeverComplete", tc::Raw, sim::FrameMode::NeverComplete,
				   "/tmp/snap0.raw" },
			  Timeout{ "RawOvershoot", tc::Raw, sim::FrameMode::Overshoot,
				   "/tmp/snap0.raw" },
			  Timeout{ "Nv12NeverWritten", tc::Nv12, sim::FrameMode::NoFile,
				   "/tmp/mountdir/ispsnap0.nv12" }),
	[](const ::testing::TestParamInfo<Timeout> &p) { return p.param.name; });

/*
 * A capture's shell that waits: here the board's drop_caches is a FIFO
 * nobody reads, so "echo 3 > /proc/sys/vm/drop_caches" waits in its open,
 * as a shell whose driver write does not return would. The guest's procfs
 * of the emulated board cannot hold a FIFO; these run elsewhere.
 */
class StuckShell : public Capture
{
protected:
	static constexpr const char *kDropCaches = "/proc/sys/vm/drop_caches";

	struct Child {
		pid_t pid;
		std::string command; /* its arguments, joined by blanks */
	};

	/*
	 * A file of procfs, empty when its process has gone: a short-lived
	 * child may end between the listing and the read, and its read then
	 * fails with ESRCH.
	 */
	static std::string readProc(const std::string &path)
	{
		std::string text;
		UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
		if (!fd.isValid())
			return text;
		char buf[512];
		ssize_t n;
		while ((n = read(fd.get(), buf, sizeof(buf))) > 0)
			text.append(buf, static_cast<size_t>(n));
		return n < 0 ? std::string() : text;
	}

	/* The daemon's children, as the host sees them. */
	std::vector<Child> children() const
	{
		std::vector<Child> found;
		const std::string task = "/proc/" + std::to_string(board().pid()) + "/task";
		std::error_code ec;
		for (const auto &t : std::filesystem::directory_iterator(task, ec)) {
			std::istringstream list(readProc(t.path() / "children"));
			pid_t pid;
			while (list >> pid) {
				std::string line =
					readProc("/proc/" + std::to_string(pid) + "/cmdline");
				std::replace(line.begin(), line.end(), '\0', ' ');
				found.push_back({ pid, line });
			}
		}
		return found;
	}

	std::optional<Child> waitForChild(const std::string &text) const
	{
		const auto deadline = std::chrono::steady_clock::now() + target().slack();
		while (std::chrono::steady_clock::now() < deadline) {
			for (const Child &c : children())
				if (c.command.find(text) != std::string::npos)
					return c;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return std::nullopt;
	}

	/* What the descriptors of a process refer to. */
	static std::vector<std::string> descriptors(pid_t pid)
	{
		std::vector<std::string> targets;
		std::error_code ec;
		const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
		for (const auto &fd : std::filesystem::directory_iterator(dir, ec))
			targets.push_back(std::filesystem::read_symlink(fd.path(), ec).string());
		return targets;
	}
};

/*
 * The shell holds none of the daemon's descriptors: left behind by a daemon
 * that ends, it would hold the port, the client or the device. SIGINT still
 * ends the daemon with status 0 while the shell waits.
 */
TEST_F(StuckShell, ItHoldsNoDescriptorOfTheDaemonAndSigintStillEndsIt)
{
	REQUIRE_DRIVER();
	board().makeFifo(kDropCaches);
	const std::vector<uint8_t> header = headerBytes(3, tc::Nv12, kNv12Size);
	ASSERT_TRUE(client_.sendBytes(header.data(), header.size())) << client_.error();
	auto shell = waitForChild("drop_caches");
	ASSERT_TRUE(shell) << out();

	const std::vector<std::string> held = descriptors(shell->pid);
	EXPECT_FALSE(held.empty()) << "the shell's descriptors were not read";
	for (const std::string &d : held) {
		EXPECT_EQ(d.find("socket:"), std::string::npos) << d;
		EXPECT_EQ(d.find("vpix"), std::string::npos) << d;
	}
	EXPECT_EQ(board().stop(SIGINT), 0) << out();

	/* Let the shell go. */
	UniqueFd reader(open(board().hostPath(kDropCaches).c_str(), O_RDONLY | O_NONBLOCK));
}

/*
 * Another user who recreates /tmp/mountdir between the capture's rm and
 * mkdir owns the directory the daemon then uses, and plants the frame file
 * there as a link to a file of the board. Here that is done while the shell
 * waits in drop_caches (after the mkdir): the directory is replaced by one
 * of user 65534 holding the link. The daemon must neither create the link's
 * target nor use the directory, and still answers the request in full.
 */
TEST_F(StuckShell, ADirectoryAnotherUserPlantedIsNotUsed)
{
	REQUIRE_DRIVER();
	board().makeFifo(kDropCaches);
	const std::vector<uint8_t> header = headerBytes(3, tc::Nv12, kNv12Size);
	ASSERT_TRUE(client_.sendBytes(header.data(), header.size())) << client_.error();
	ASSERT_TRUE(waitForChild("drop_caches")) << out();

	const std::string dir = board().hostPath("/tmp/mountdir");
	std::filesystem::remove_all(dir);
	ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	ASSERT_EQ(symlink("../../etc/x", (dir + "/ispsnap0.nv12").c_str()), 0);
	ASSERT_EQ(lchown((dir + "/ispsnap0.nv12").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);

	/* Let the shell go. */
	{
		UniqueFd reader(open(board().hostPath(kDropCaches).c_str(), O_RDONLY | O_NONBLOCK));
		ASSERT_TRUE(reader.isValid());
		char drained[8];
		const auto until = std::chrono::steady_clock::now() + target().slack();
		while (read(reader.get(), drained, sizeof(drained)) <= 0 &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}

	Bytes reply(kNv12Size);
	ASSERT_TRUE(client_.recvExact(reply.data(), reply.size())) << client_.error() << out();
	EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](uint8_t b) { return b == 0; }));
	EXPECT_TRUE(waitOut("/tmp/mountdir belongs to user 65534, not to the daemon's, not used\n"))
		<< out();
	EXPECT_TRUE(waitOut("open error !\n")) << out();
	EXPECT_FALSE(board().exists("/etc/x"));
	EXPECT_TRUE(board().isSymlink("/tmp/mountdir/ispsnap0.nv12"));
	expectInStep();
}

} /* namespace */
} /* namespace e2e */
