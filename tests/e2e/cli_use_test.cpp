// SPDX-License-Identifier: MIT
/*
 * tuning-cli as a tuning engineer uses it, against the daemon on the
 * simulated board: wrong input refused with its message and exit status
 * before anything is sent; answers that are wrong (a set answered 3, an
 * all-zero frame, a peer that is not a tuning server, a server busy with
 * another client) ending in status 1 with the reason; sizes taken from the
 * board profile and frames from their geometry (both WDR frames as
 * pictures); a shell script's lines taken whole however long; and dump,
 * poke, diff and restore of the parameters.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr int kAwb = 22; /* the driver's module id of awb (dataMode 21) */

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

void writeBytes(const std::string &path, const Bytes &bytes)
{
	std::ofstream(path, std::ios::binary)
		.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(Cli, WrongInputIsRefusedWithItsReasonBeforeAnythingIsSent)
{
	writeBytes(path("short.bin"), Bytes(10, 21));
	/* A FIFO nobody writes to would hold a tool that opened it for reading. */
	ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
	ASSERT_EQ(mkdir(path("fifodir").c_str(), 0700), 0);
	ASSERT_EQ(mkfifo(path("fifodir/awb.bin").c_str(), 0600), 0);
	ASSERT_EQ(mkdir(path("dumpdir").c_str(), 0700), 0);
	writeBytes(path("dumpdir/awb.bin"), Bytes(1024, 1));
	const struct {
		const char *args;
		int status;
		const char *message;
	} cases[] = {
		{ "get", 2, "usage: tuning-cli get MODULE" },
		{ "get nosuch", 2, "unknown module \"nosuch\" (see 'tuning-cli modules')" },
		{ "get ae-limits", 2, "ae-limits can only be written" },
		{ "get awb -n 12abc", 2, "bad -n: \"12abc\"" },
		{ "get awb --png x.png", 2, "option --png does not apply to get" },
		{ "get awb -o", 2, "option -o needs a value" },
		{ "get awb -o nodir/awb.bin", 2, "cannot write nodir/awb.bin" },
		{ "set awb missing.bin", 2, "cannot read missing.bin: No such file or directory" },
		{ "set awb fifo.bin", 2, "cannot read fifo.bin: not a regular file" },
		{ "restore fifodir", 2, "cannot read fifodir/awb.bin: not a regular file" },
		{ "restore dumpdir --dry-run", 2, "--dry-run is for a tuning file" },
		{ "diff fifodir fifodir", 2, "cannot read fifodir/awb.bin: not a regular file" },
		{ "--profile fifo.bin get awb", 2,
		  "cannot read profile fifo.bin: not a regular file" },
		{ "dump short.bin", 2, "short.bin is not a directory" },
		{ "dump --file fifodir", 2, "cannot write fifodir" },
		{ "set awb short.bin", 2,
		  "short.bin has 10 bytes; awb has 1024 on this board (profile " },
		{ "set awb-info short.bin --frobnicate", 2, "unknown option --frobnicate" },
		{ "poke awb 1022 00 00", 2,
		  "bytes 1022..1023 do not fit before the trailer byte 1023 of awb (1024 bytes)" },
		{ "poke awb 0 zz", 2, "\"zz\" is not hex bytes" },
		{ "poke awb 0 01 02 -n 0", 2,
		  "a block of 0 bytes has no byte before the trailer byte of awb" },
		{ "poke awb 0 01 02 -n 2", 2,
		  "bytes 0..1 do not fit before the trailer byte 1 of awb (2 bytes)" },
		{ "--timeout 0 version", 2, "--timeout is 1 to 3600000 ms, not 0" },
		{ "--timeout 2147483648 get awb", 2,
		  "--timeout is 1 to 3600000 ms, not 2147483648" },
		{ "raw", 2, "-o FILE or --png FILE is needed" },
		{ "raw --png x.png -n 100", 2,
		  "--png needs the reply to be 1 frame(s) of 1920x1080 (4147200 bytes); -n is "
		  "100" },
		{ "raw --png x.png --bayer XYZW", 2,
		  "--png: Bayer order must be RGGB, BGGR, GRBG or GBRG" },
		{ "nv12 --png x.png --width 321", 2, "--png: NV12 pictures need an even width" },
		{ "raw --wdr 2 -o x.raw", 2, "--wdr is 0 or 1" },
		{ "iq -n 65536", 2, "-o FILE is needed" },
		{ "--profile nosuch.profile get awb", 2, "cannot read profile nosuch.profile" },
		{ "--host 127.0.0.1:65536 version", 2,
		  "bad port \"65536\" in 127.0.0.1:65536 (1 to 65535)" },
		{ "--host 127.0.0.1:99999999999 get awb", 2, "bad port \"99999999999\"" },
		{ "frobnicate", 2, "unknown command \"frobnicate\"" },
		{ "help frobnicate", 2, "no command \"frobnicate\"" },
		{ "", 2, "commands:" },
		{ "diff nodir other", 2, "cannot read nodir: No such file or directory" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		EXPECT_EQ(run(c.args), c.status) << said();
		EXPECT_TRUE(contains(error_, c.message)) << said();
	}
	/* Nothing reached the daemon: it never saw a request. */
	EXPECT_EQ(count("checkDataLen"), 0u) << out();
	EXPECT_TRUE(driver().ioctls().empty());
}

TEST_F(Cli, HelpForEveryCommand)
{
	for (const char *cmd :
	     { "version", "get", "set", "poke", "raw", "nv12", "iq", "dump", "restore", "diff",
	       "watch", "shell", "modules", "profile", "help" }) {
		SCOPED_TRACE(cmd);
		const std::string usage = std::string("usage: tuning-cli ") + cmd;
		EXPECT_EQ(run(std::string(cmd) + " --help"), 0) << said();
		EXPECT_EQ(output_.rfind(usage, 0), 0u) << said();
		EXPECT_EQ(run(std::string("help ") + cmd), 0) << said();
		EXPECT_EQ(output_.rfind(usage, 0), 0u) << said();
	}
	EXPECT_EQ(run("help"), 0);
	EXPECT_TRUE(contains(output_, "exit status: 0 done")) << output_;
	EXPECT_TRUE(contains(output_, "cannot be told from a get")) << output_;
	EXPECT_EQ(run("--help"), 0);
}

/*
 * A peer on loopback that is not a tuning server: it answers once and
 * closes, or with hold keeps the connection and counts the further request
 * headers until the tool closes it.
 */
class FakePeer
{
public:
	/* greeting: sent on accept; answer: sent after the 20-byte header. */
	FakePeer(std::string greeting, std::string answer, bool hold = false)
	{
		fd_ = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd_, 1) != 0 ||
		    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
			return;
		port_ = ntohs(a.sin_port);
		thread_ = std::thread([this, greeting, answer, hold] {
			int c = accept(fd_, nullptr, nullptr);
			if (c < 0)
				return;
			if (!greeting.empty())
				(void)!send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
			for (bool first = true; first || hold; first = false) {
				char header[20];
				size_t got = 0;
				for (ssize_t n = 1; got < sizeof(header) && n > 0;
				     got += size_t(n > 0 ? n : 0))
					n = recv(c, header + got, sizeof(header) - got, 0);
				if (got < sizeof(header))
					break;
				requests_++;
				if (first && !answer.empty())
					(void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
			}
			close(c);
		});
	}
	~FakePeer()
	{
		shutdown(fd_, SHUT_RDWR);
		if (thread_.joinable())
			thread_.join();
		close(fd_);
	}
	uint16_t port() const { return port_; }
	/* The request headers it read, once the tool has let go of it. */
	unsigned requests()
	{
		if (thread_.joinable())
			thread_.join();
		return requests_;
	}

private:
	int fd_ = -1;
	uint16_t port_ = 0;
	unsigned requests_ = 0;
	std::thread thread_;
};

TEST_F(Cli, WrongAnswersEndInStatusOneWithTheReason)
{
	/* A set sent exactly (--raw) whose trailer byte is not awb's dataMode: status 3. */
	Bytes payload(1024, 0x55);
	writeBytes(path("awb.bin"), payload);
	EXPECT_EQ(run("set awb awb.bin --raw"), 1) << said();
	EXPECT_TRUE(contains(output_, "status 3: rejected")) << said();
	EXPECT_TRUE(contains(error_, "its last byte (offset 1023) is 0x55 (85); the server "
				     "accepts only 0x15 (21)"))
		<< said();

	/* Peers that are not a tuning server. */
	const struct {
		const char *greeting;
		const char *answer;
		const char *message;
	} peers[] = {
		{ "", "HTTP/1.0 400 Bad Request\r\n\r\n",
		  "the reply (48 54 54 50) is not a version number: is 127.0.0.1:" },
		/* Taken as stray bytes, or as the reply when they come after the request. */
		{ "SSH-2.0-x\r\n", "", "a tuning server?" },
		{ "", "", "connection closed" },
	};
	for (const auto &p : peers) {
		SCOPED_TRACE(p.message);
		FakePeer peer(p.greeting, p.answer);
		ASSERT_NE(peer.port(), 0);
		if (*p.greeting)
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
		EXPECT_EQ(runRaw("version 127.0.0.1:" + std::to_string(peer.port())), 1) << said();
		EXPECT_TRUE(contains(error_, p.message)) << said();
	}

	/*
	 * A parameter read for a DNG's description that fails (a part of a reply,
	 * then nothing): the connection is out of step, so the capture is not
	 * asked for on it, and nothing is saved.
	 */
	{
		FakePeer peer("", std::string(16, '\0'), true);
		ASSERT_NE(peer.port(), 0);
		EXPECT_EQ(runRaw("--host 127.0.0.1:" + std::to_string(peer.port()) +
				 " --timeout 300 raw --width 4 --height 4 -o held.raw --dng "
				 "held.dng"),
			  1)
			<< said();
		EXPECT_EQ(peer.requests(), 1u) << said();
		EXPECT_EQ(error_.rfind("tuning-cli: ", 0), 0u) << said();
		EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << said();
		EXPECT_NE(access(path("held.raw").c_str(), F_OK), 0);
		EXPECT_NE(access(path("held.dng").c_str(), F_OK), 0);
	}

	/* Before any top read the daemon knows no sensor name: no file, zeros. */
	EXPECT_EQ(run("iq -o none.bin"), 1) << said();
	EXPECT_TRUE(contains(error_, "every byte is zero: the server found no sensor-setting data"))
		<< said();

	/* A frame size that the board never writes: zeros after the daemon's 5 s wait. The board's
	 * frame is small, so that writing it costs the emulated board little. */
	sim::RawFrameSettings raw;
	raw.width = 64;
	raw.frameSize = 64 * 48 * 2;
	driver().setRaw(raw);
	EXPECT_EQ(run("raw --width 4 --height 4 -o zero.raw --png zero.png"), 1) << said();
	EXPECT_TRUE(
		contains(error_, "frame 1 of 1 is all zeros: the board wrote no frame of 32 bytes"))
		<< said();
	EXPECT_TRUE(contains(output_, "zero.raw not written: every byte is zero")) << said();
	EXPECT_TRUE(contains(output_, "zero.png not written: frame 1 is all zeros")) << said();
	/* No capture left behind that looks like one. */
	EXPECT_NE(access(path("zero.raw").c_str(), F_OK), 0);
	EXPECT_NE(access(path("zero.png").c_str(), F_OK), 0);
}

/*
 * The daemon ends under a shell that reads its lines from standard input:
 * the connection cannot be made again, and the shell ends in status 1 (as
 * a script does at its failing line).
 */
TEST_F(Cli, AShellWhoseServerGoesEndsInStatusOne)
{
	using namespace std::chrono_literals;
	std::ofstream(path("steps.txt")) << "get awb -n 16 --hex\nwait 300\nversion\n";
	auto shell = std::async(std::launch::async, [&] { return run("shell < steps.txt"); });
	ASSERT_TRUE(waitOut("checkDataLen 16")) << out(); /* the first line is served */
	EXPECT_EQ(board().stop(SIGINT), 0) << out();
	ASSERT_EQ(shell.wait_for(30s), std::future_status::ready);
	EXPECT_EQ(shell.get(), 1) << said();
	/* The daemon logs the get before it answers, so the stop may come before the reply. */
	EXPECT_TRUE(contains(error_, "the server closed the connection") ||
		    contains(error_, "connection closed after 0 of 16 bytes"))
		<< said();
	EXPECT_FALSE(contains(output_, "\nversion 20")) << said();
}

TEST_F(Cli, ShellTakesAScriptsLinesWhole)
{
	/* A comment far longer than any buffer: no piece of it runs as a command. */
	std::ofstream(path("long.txt")) << "# " << std::string(5000, 'x') << "\nversion\n";
	EXPECT_EQ(run("shell long.txt"), 0) << said();
	EXPECT_TRUE(contains(output_, "\nversion 20")) << said();
	EXPECT_FALSE(contains(error_, "unknown command")) << said();
}

TEST_F(Cli, ASecondClientIsToldThatTheServerServesAnother)
{
	tc::Client first = connect();
	ASSERT_TRUE(first.version()) << first.error(); /* the daemon now serves it */
	EXPECT_EQ(run("--timeout 300 get awb"), 1) << said();
	EXPECT_TRUE(contains(error_,
			     "connected, but the server has not answered in 0.3 s: it serves "
			     "one client at a time; is another tool connected?"))
		<< said();
}

TEST_F(Cli, SizesComeFromTheProfileAndFramesFromTheirGeometry)
{
	REQUIRE_DRIVER();
	/* get: the profile's size, case-insensitive names, to a file or to stdout. */
	const Bytes awb = driver().module(kAwb);
	ASSERT_EQ(run("get AWB -o awb.bin"), 0) << said();
	EXPECT_TRUE(sameBytes(tag_image::read_file(path("awb.bin")), awb));
	EXPECT_TRUE(contains(output_, "awb: 1024 bytes saved to awb.bin")) << said();
	ASSERT_EQ(run("get Awb -o -"), 0) << said();
	EXPECT_TRUE(sameBytes(Bytes(output_.begin(), output_.end()), awb));
	EXPECT_TRUE(contains(error_, "awb: 1024 bytes saved to -")) << said();

	/* The hex dump's ASCII column shows the sensor name of the top block. */
	ASSERT_EQ(run("get top --hex"), 0) << said();
	EXPECT_TRUE(contains(output_, "FMimx3|\n00000010  30 37 00")) << output_;
	ASSERT_EQ(run("get top"), 0) << said(); /* by field, the name as text */
	EXPECT_TRUE(contains(output_, "sensor.name[0]        \"imx307\"\n")) << output_;

	/* A frame from --width/--height; with WDR on both frames, each its picture. */
	sim::RawFrameSettings raw;
	raw.width = 64;
	raw.frameSize = 64 * 48 * 2;
	driver().setRaw(raw);
	ASSERT_EQ(run("raw --width 64 --height 48 -o one.raw"), 0) << said();
	EXPECT_TRUE(sameBytes(tag_image::read_file(path("one.raw")), sim::rawPattern(raw, 0)));
	ASSERT_TRUE(waitOut("get raw into!!!6144,6144,0,0\n")) << out();

	/* The board's WDR flag, read before the capture, contradicts the request: refused. */
	driver().setWdrEnable(0, 2);
	EXPECT_EQ(run("raw --width 64 --height 48 -o wrong.raw"), 2) << said();
	EXPECT_TRUE(contains(error_, "the board's WDR flag of sensor 0 is 2: the daemon would "
				     "halve the frame and read one"))
		<< said();
	driver().setWdrEnable(0, 1);
	EXPECT_EQ(run("raw --width 64 --height 48 -o wrong.raw"), 2) << said();
	EXPECT_TRUE(contains(error_,
			     "the board has WDR on for sensor 0 (two frames); the request is "
			     "for one: give --wdr 1 (or \"wdr 0 1\" in the board profile)"))
		<< said();
	EXPECT_EQ(count("get raw into"), 1u) << out(); /* no capture of the wrong size */
	std::ofstream(path("board.profile")) << "board small\nraw 64 48 10 RGGB\nwdr 0 1\n";
	ASSERT_EQ(run("--profile board.profile raw -o two.raw --png two.png"), 0) << said();
	Bytes both = sim::rawPattern(raw, 0);
	const Bytes second = sim::rawPattern(raw, 1);
	both.insert(both.end(), second.begin(), second.end());
	EXPECT_TRUE(sameBytes(tag_image::read_file(path("two.raw")), both));
	for (unsigned i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		std::string error;
		tc::Rgb expected = tc::rawToRgb(sim::rawPattern(raw, i), 64, 48, 10, "RGGB", error);
		tc::Rgb picture = readPng(path("two-" + std::to_string(i) + ".png"));
		EXPECT_EQ(picture.width, 64u);
		EXPECT_TRUE(!expected.pixels.empty() && picture.pixels == expected.pixels);
	}
	EXPECT_TRUE(contains(output_, "picture saved to two-1.png (64x48)")) << said();
	EXPECT_TRUE(waitOut("get raw into!!!12288,6144,1,0\n")) << out();
}

TEST_F(Cli, DumpPokeDiffRestore)
{
	REQUIRE_DRIVER();
	const Bytes awb = driver().module(kAwb);
	ASSERT_EQ(run("dump before"), 0) << said();
	EXPECT_TRUE(contains(output_, "28 modules and records saved to before")) << said();
	EXPECT_TRUE(sameBytes(tag_image::read_file(path("before/awb.bin")), awb));
	EXPECT_EQ(tag_image::read_file(path("before/awb-info.bin")).size(), 128u);

	/* poke: the bytes changed, the rest kept, the trailer byte put in place. */
	ASSERT_EQ(run("poke awb 0x100 0102"), 0) << said();
	Bytes poked = awb;
	poked[256] = 1;
	poked[257] = 2;
	poked.back() = 21;
	EXPECT_TRUE(sameBytes(driver().module(kAwb), poked));
	EXPECT_TRUE(contains(output_, "status 2: accepted")) << said();

	ASSERT_EQ(run("dump after"), 0) << said();
	EXPECT_EQ(run("diff before before"), 0) << said();
	EXPECT_TRUE(contains(output_, "no differences")) << said();
	EXPECT_EQ(run("diff before after"), 1) << said();
	/* The trailer byte, the last set's, is not compared. */
	char expected[128];
	std::snprintf(expected, sizeof(expected),
		      "awb: offset 256 (0x100), 2 bytes: %02x %02x -> 01 02\n", awb[256], awb[257]);
	EXPECT_EQ(output_, expected);

	/* restore: every module back, with its trailer byte; a module file too short is refused. */
	ASSERT_EQ(run("restore before"), 0) << said();
	Bytes restored = awb;
	restored.back() = 21;
	EXPECT_TRUE(sameBytes(driver().module(kAwb), restored));
	EXPECT_TRUE(contains(output_, "ae-info: status 2: accepted")) << said();
	writeBytes(path("before/blc.bin"), Bytes(8, 1));
	driver().clearIoctls();
	EXPECT_EQ(run("restore before"), 2) << said();
	EXPECT_TRUE(contains(error_, "before/blc.bin has 8 bytes; blc has 256")) << said();
	EXPECT_TRUE(driver().ioctls().empty());
}

} /* namespace */
} /* namespace e2e */
