// SPDX-License-Identifier: MIT
/*
 * The board console (board-sim) as a person types into it: each wrong line
 * answered in one line that says what was wrong, status showing the board's
 * state (names a client chose escaped), geometry making frames of the asked picture size, and
 * ioctls naming the modules that tuning-cli touched, lights and cameras chosen or refused in one
 * line each. board-sim runs the host build's program with
 * the console's input from a shell pipeline (and serving on once that input ends); it is tried
 * once, for the host tuning_server.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/spectral/scene_light.h"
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
		"scene    chart; light 1000; seed 1\ncamera   D5100 under D65: CCT 6504 K, Duv "
		"+0.0032",
		"board-sim: illuminant blackbody 3000 K: CCT 3000 K, Duv +0.0000",
		"scene    flat; light 1000; seed 1\ncamera   D5100 under blackbody 3000 K: CCT "
		"3000 K",
		"board-sim: illuminant: blackbody 99 K: the range is 1500 to 20000 K",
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

/*
 * The light and the camera: each choice answered in one line (what was chosen, or what was
 * wrong with the words or the file: its name and line), a refusal changing nothing, and the
 * daemon serving frames throughout.
 */
TEST(BoardConsole, ChoosesLightsAndCamerasOrSaysWhyNot)
{
	const std::string boardSim = boardSimPath();
	if (!triedHere(boardSim))
		GTEST_SKIP() << "tried once, with the host tuning_server";
	const std::string dir = testing::TempDir();
	auto file = [&](const std::string &name, const std::string &text) {
		std::ofstream(dir + name) << text;
		return dir + name;
	};
	const std::string flat = file("flat.csv", "nm,power\n380,1\n780,1\n");
	const std::string cols = file("cols.csv", "nm,p\n400,1\n410,1,2\n");
	const std::string word = file("word.csv", "nm,r,g,b\n400,1,1,1\n\n410,1,x,1\n");
	const std::string red = file("red.csv", "nm,r,g,b\n380,1,0,1\n780,1,0,1\n");
	const struct {
		std::string line, answer;
	} cases[] = {
		{ "illuminant FL11", "illuminant FL11: CCT 3999 K, Duv +0.0000" },
		{ "illuminant daylight 5000",
		  "illuminant daylight 5000 K: CCT 5000 K, Duv +0.0032" },
		{ "illuminant file " + flat, "illuminant " + flat + ": CCT 5456 K, Duv -0.0044" },
		{ "camera SD-Merrill", "camera SD Merrill" },
		{ "illuminant LED-B3", "illuminant LED-B3: CCT 4103 K, Duv -0.0007" },
		{ "limit", "limit SD Merrill under LED-B3: least squares mean 2.10 max 6.97; least "
			   "CIEDE2000 mean 1.62 max 7.86" },
		{ "illuminant 1499", "illuminant: blackbody 1499 K: the range is 1500 to 20000 K" },
		{ "illuminant daylight 26000",
		  "illuminant: daylight 26000 K: the range is 4000 to 25000 K" },
		{ "illuminant blackbody warm",
		  "illuminant: bad K \"warm\" (a temperature in kelvin)" },
		{ "illuminant FL3",
		  "illuminant: no light \"FL3\": say KELVIN, blackbody K, daylight K, "
		  "file PATH or a light's name (A, D50, D65, D75, FL2, FL7, FL11, "
		  "LED-B1, LED-B3, LED-B5, LED-BH1, LED-RGB1, LED-V1)" },
		{ "illuminant", "illuminant: say KELVIN, blackbody K, daylight K, file PATH or a "
				"light's name" },
		{ "illuminant file " + cols,
		  "illuminant: " + cols + ":3: 3 values, the header has 2" },
		{ "illuminant file /none/\033[2J.csv",
		  "illuminant: /none/\\x1b[2J.csv: cannot open (No such file or directory)" },
		{ "camera file " + word, "camera: " + word + ":4: \"x\" is not a number" },
		{ "camera file " + red,
		  "camera: the camera " + red + " sees nothing of LED-B3 in green" },
		{ "camera D5200",
		  "camera: no camera \"D5200\": say D5100, SD-Merrill or file PATH" },
		{ "camera", "camera: say D5100, SD-Merrill or file PATH" },
	};
	std::string lines;
	std::vector<std::string> answers;
	for (const auto &c : cases) {
		lines += c.line + "\n";
		answers.push_back("board-sim: " + c.answer);
		if (c.answer.rfind(c.line.substr(0, c.line.find(' ')) + ": ", 0) != 0)
			answers.push_back("board-sim: ok"); /* a refusal is its one line */
	}
	const std::string port = std::to_string(sim::freePort());
	const std::string cli = cliPath() + " --host 127.0.0.1:" + port;
	const std::string out = runShell(
		"{ cat " + file("input", lines) + "; for i in $(seq 100); do " + cli +
		" version >/dev/null 2>&1 && break; sleep 0.1; done; " + cli + " raw -o " + dir +
		"light.raw >/dev/null 2>&1; echo status; echo quit; } | timeout 60 " + boardSim +
		" --bin " + TS_DEFAULT_BINARY + " -- 127.0.0.1 " + port + " 2>&1");

	/* The console's own lines after its greeting, and before status. */
	std::vector<std::string> said;
	std::istringstream in(out);
	bool greeted = false;
	for (std::string line; std::getline(in, line);) {
		if (greeted && line.rfind("board-sim: ", 0) == 0)
			said.push_back(line);
		greeted = greeted || line.find("type 'help'") != std::string::npos;
	}
	said.resize(std::min(said.size(), answers.size()));
	EXPECT_EQ(said, answers) << out;
	EXPECT_TRUE(contains(out, "camera   SD Merrill under LED-B3: CCT 4103 K, Duv -0.0007"))
		<< out;
	std::ifstream raw(dir + "light.raw", std::ios::binary | std::ios::ate);
	EXPECT_EQ(raw.tellg(), std::streamoff(4147200)) << out;
}

/*
 * The next raw frame after "illuminant file" is drawn with that light's palette: the flat
 * field's r/g and b/g at the centre are the palette's white's, before (D65) and after (a light
 * whose power rises from nothing at 380 nm to 780 nm).
 */
TEST(BoardConsole, NextRawFrameFollowsALightFile)
{
	const std::string boardSim = boardSimPath();
	if (!triedHere(boardSim))
		GTEST_SKIP() << "tried once, with the host tuning_server";
	const std::string dir = testing::TempDir();
	const std::string light = dir + "rising.csv", log = dir + "console.txt";
	std::ofstream(light) << "nm,power\n380,0\n780,1\n";
	spectral::SceneLight d65, rising;
	std::string error;
	ASSERT_TRUE(rising.chooseLight({ "file", light }, error)) << error;

	const std::string cli = cliPath() + " --host 127.0.0.1:" + std::to_string(sim::freePort());
	const std::string port = cli.substr(cli.rfind(':') + 1);
	/* Each capture once the console has answered the line before it. */
	auto after = [&](const std::string &answer) {
		return "for i in $(seq 100); do grep -qF '" + answer + "' " + log +
		       " && break; sleep 0.1; done; ";
	};
	const std::string stats =
		" stats --capture raw --width 320 --height 240 --roi 140,100,40,40 --json > ";
	runShell("{ printf 'geometry 320 240\\nscene flat\\nlight 400\\nilluminant D65\\n'; " +
		 after("illuminant D65: CCT") + "for i in $(seq 100); do " + cli +
		 " version >/dev/null 2>&1 && break; sleep 0.1; done; " + cli + stats + dir +
		 "d65.json; printf 'illuminant file " + light + "\\n'; " +
		 after("illuminant " + light + ": CCT") + cli + stats + dir +
		 "rising.json; echo quit; } | timeout 60 " + boardSim + " --bin " +
		 TS_DEFAULT_BINARY + " -- 127.0.0.1 " + port + " >" + log + " 2>&1");
	std::ifstream console(log);
	const std::string out((std::istreambuf_iterator<char>(console)), {});

	for (const auto &[name, scene] :
	     { std::pair<const char *, const spectral::SceneLight *>{ "d65", &d65 },
	       { "rising", &rising } }) {
		std::ifstream in(dir + name + ".json");
		const nlohmann::json channels = nlohmann::json::parse(in, nullptr, false);
		ASSERT_TRUE(channels.is_array() && channels.size() == 4) << name << "\n" << out;
		/* r, gr, gb, b above the pedestal of 64 */
		double mean[4];
		for (unsigned c = 0; c < 4; c++)
			mean[c] = channels[c]["mean"].get<double>() - 64;
		const visp_palette &p = scene->palette();
		EXPECT_NEAR(mean[0] / mean[1], double(p.white[0]) / p.white[1],
			    0.01 * p.white[0] / p.white[1])
			<< name;
		EXPECT_NEAR(mean[3] / mean[2], double(p.white[2]) / p.white[1],
			    0.01 * p.white[2] / p.white[1])
			<< name;
	}
	/* The two lights' whites lie far apart for the camera. */
	EXPECT_GT(double(d65.palette().white[2]) / rising.palette().white[2], 1.5);
}

} /* namespace */
} /* namespace e2e */
