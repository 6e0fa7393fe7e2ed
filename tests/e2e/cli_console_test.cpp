// SPDX-License-Identifier: MIT
/*
 * The board console (board-sim) as a person types into it: each wrong line
 * answered in one line that says what was wrong, status showing the board's
 * state (names a client chose escaped), geometry making frames of the asked picture size, and
 * ioctls naming the modules that tuning-cli touched. board-sim runs the host build's program with
 * the console's input from a shell pipeline (and serving on once that input ends); it is tried
 * once, for the host tuning_server.
 */
#include <cstdio>
#include <string>

#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

std::string runShell(const std::string &command)
{
	std::string output;
	if (FILE *pipe = popen(command.c_str(), "r")) {
		char chunk[512];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
			output.append(chunk, n);
		pclose(pipe);
	}
	return output;
}

std::string boardSimPath()
{
	return sim::buildDir() + "/sim/board-sim";
}

/* The console's tests run once, for the host tuning_server, with board-sim and tuning-cli built. */
bool triedHere(const std::string &boardSim)
{
	return !target().underQemu && target().binary == TS_DEFAULT_BINARY &&
	       access(boardSim.c_str(), X_OK) == 0 && access(cliPath().c_str(), X_OK) == 0;
}

TEST(BoardConsole, AnswersEachLineAndShowsTheBoard)
{
	const std::string boardSim = boardSimPath();
	if (!triedHere(boardSim))
		GTEST_SKIP() << "tried once, with the host tuning_server";
	const std::string port = std::to_string(sim::freePort());
	const std::string cli = cliPath() + " --host 127.0.0.1:" + port;
	/* The console's input; ioctls only after tuning-cli's get (bounded wait). */
	const std::string input =
		"printf 'status\\nraw-size abc\\nwdr 5 1\\nfrobnicate\\n"
		"event\\nfile /x /nonexistent\\ngeometry 320 240\\nraw-stall 1500\\n"
		"sensor 1 \\033[2Jx\\nscene flat\\nilluminant 3000\\nilluminant "
		"99\\nnoise 0.1 5 8000 1 2\\nnoise 99 1 1 1 1\\nvignette 50 40 30\\nvignette 1 2\\n"
		"chart\\nstatus\\nchart 55 50 60 8\\nchart 40 50 500 0\\nchart 1 2 3\\nchart "
		"default\\n"
		"raw-stall 0\\n'; "
		"for i in $(seq 100); do " +
		cli + " get AWB -n 16 >/dev/null 2>&1 && break; sleep 0.1; done; " + cli +
		" raw --width 320 --height 240 -o /dev/null >/dev/null 2>&1; "
		"printf 'ioctls\\nquit\\n'";
	const std::string out = runShell("{ " + input + "; } | timeout 60 " + boardSim + " --bin " +
					 TS_DEFAULT_BINARY + " -- 127.0.0.1 " + port + " 2>&1");

	const char *const expected[] = {
		"program  " TS_DEFAULT_BINARY ": running (pid ",
		"raw      4147200 bytes a frame: 1920 samples a line, 1080 lines, 10 bits",
		"sensor 0 \"imx307\": WDR 0",
		"file     /etc/sensor/imx307-m71.bin (65536 bytes)",
		"file     /dev/mtdblock1 (524288 bytes)",
		"board-sim: raw-size: bad BYTES \"abc\" (a number from 0 to 67108864)",
		"board-sim: wdr: bad SENSOR \"5\" (a number from 0 to 2)",
		"board-sim: no command \"frobnicate\" ('help' lists them)",
		"board-sim: usage: event MODE",
		"board-sim: file: cannot read /nonexistent: No such file or directory",
		"board-sim: raw frames 153600 bytes, NV12 115200 bytes",
		"raw      153600 bytes a frame: 320 samples a line, 240 lines, 10 bits; writer "
		"normal; control write hangs 1500 ms",
		"nv12     115200 bytes: 320x240",
		/* A name's escape sequence is shown, not sent to the terminal. */
		"sensor 1 \"\\x1b[2Jx\": WDR 0",
		"module read awb        cmd 0x20007400 parId 22 len ",
		/* The camera starts on the chart; the scene commands change it. */
		"scene    chart; light 1000; seed 1",
		"scene    flat; light 1000; seed 1",
		"board-sim: illuminant: bad KELVIN \"99\" (a number from 1500 to 20000)",
		/* The sensor's truths set and shown, and refused out of range. */
		"board-sim: noise conversion gain 0.1 DN/e at unit gain; read noise 5 e (0.5 DN); "
		"full well 8000 e; DSNU 1 DN; PRNU 2%",
		"board-sim: noise: bad K \"99\" (a number from 0 to 16)",
		"board-sim: usage: vignette R G B",
		"vignetting r 50% g 40% b 30% at the corners",
		"noise    conversion gain 0.1 DN/e at unit gain; read noise 5 e (0.5 DN); full "
		"well "
		"8000 e; DSNU 1 DN; PRNU 2%",
		"chart scene in 320x240 frames",
		"  patch 24       x  ",
		/* The chart placed and put back; its corners as --chart reads them. */
		"board-sim: chart corners (top left, top right, bottom right, bottom left) ",
		"board-sim: chart: bad SCALE (percent) \"500\" (a number from 10 to 160)",
		"board-sim: chart: say chart, chart default or chart X Y SCALE ANGLE [TILT]",
		"board-sim: chart corners (top left, top right, bottom right, bottom left) "
		"15.0,22.0 205.0,22.0 205.0,172.0 15.0,172.0 in 320x240 frames",
		/* The raw frame of the new geometry was complete: the daemon read all of it. */
		"read number is 153600, size is 153600",
	};
	for (const char *text : expected)
		EXPECT_TRUE(contains(out, text)) << text << "\n" << out;
	/* A wrong line does not reprint the whole help. */
	EXPECT_FALSE(contains(out, "board-sim commands:")) << out;
}

/*
 * Input from a pipe that ends: its last line counts even without a newline, a
 * black level past the sensor's bit depth is refused, and the board serves on
 * after the input ended, until SIGINT.
 */
TEST(BoardConsole, ServesOnAfterItsInputEnds)
{
	const std::string boardSim = boardSimPath();
	if (!triedHere(boardSim))
		GTEST_SKIP() << "tried once, with the host tuning_server";
	const std::string port = std::to_string(sim::freePort());
	const std::string cli = cliPath() + " --host 127.0.0.1:" + port;
	const std::string out = runShell(
		"printf 'black 1 2 3 1024\\nblack 1 2 3 1023\\nstatus' | timeout -s INT 60 " +
		boardSim + " --bin " + TS_DEFAULT_BINARY + " -- 127.0.0.1 " + port +
		" 2>&1 & board=$!; for i in $(seq 100); do " + cli +
		" version >/dev/null 2>&1 && break; sleep 0.1; done; sleep 0.5; " + cli +
		" version 2>&1; kill -INT $board; wait");
	for (const char *text :
	     { "board-sim: black: bad LEVEL \"1024\" (a number from 0 to 1023)",
	       /* the last line, without its newline */
	       "black 1 2 3 1023",
	       "board-sim: the console's input ended; the board serves until SIGINT or SIGTERM",
	       "version " })
		EXPECT_TRUE(contains(out, text)) << text << "\n" << out;
}

} /* namespace */
} /* namespace e2e */
