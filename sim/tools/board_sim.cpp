/* SPDX-License-Identifier: MIT */
/*
 * board-sim: runs the daemon on a simulated board, for a person.
 *
 *   board-sim [--root DIR] [--bin PATH] [--qemu SYSROOT --preload PATH]
 *             [--netns ADDR/PREFIX]... -- ARGS...
 *
 * Makes a board (its root inside DIR, default $TMPDIR or /tmp), starts the
 * program (default: the host build's tuning_server) with ARGS, e.g.
 * "127.0.0.1 9000", and copies its stdout and stderr to the terminal. SIGINT
 * (Ctrl-C) is passed on to the program; board-sim then ends with the
 * program's status, as it does when the program ends by itself.
 *
 * While it runs, commands on stdin drive the board (type "help"). The board
 * starts with sample sensor-setting files and a tag partition, so that a
 * first download of an IQ file has something to fetch, and with the camera
 * looking at the colour chart (docs/simulated-isp.md).
 */
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/printable.h"
#include "common/vpix_abi.h"
#include "iqtag/crc32.h"
#include "iqtag/iq_tag_layout.h"
#include "sim/board.h"
#include "sim/isp/visp_scene.h"
#include "sim/spectral/limit/scene_limit.h"
#include "sim/spectral/scene_light.h"

namespace
{

/*
 * Text that a client or another user of the board chose (a sensor name, a
 * file name in /tmp), as the console may show it: an escape sequence in it
 * would drive the terminal, a newline forge a line.
 */
std::string escaped(const std::string &text)
{
	std::vector<char> out(PRINTABLE_SIZE(text.size()));
	return printable(text.c_str(), out.data(), out.size());
}

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
	int saved = errno;
	if (write(signalPipe[1], "s", 1) < 0) {
	}
	errno = saved;
}

[[noreturn]] void usage()
{
	std::fprintf(stderr, "usage: board-sim [--root DIR] [--bin PATH] [--qemu SYSROOT --preload "
			     "PATH] [--netns ADDR/PREFIX]... -- ARGS...\n");
	std::exit(2);
}

bool parseMode(const std::string &word, sim::FrameMode &mode)
{
	static const struct {
		const char *name;
		sim::FrameMode mode;
	} modes[] = { { "normal", sim::FrameMode::Normal },
		      { "never", sim::FrameMode::NeverComplete },
		      { "overshoot", sim::FrameMode::Overshoot },
		      { "nofile", sim::FrameMode::NoFile } };
	for (auto &m : modes)
		if (word == m.name) {
			mode = m.mode;
			return true;
		}
	return false;
}

void say(const std::string &text)
{
	std::fprintf(stderr, "board-sim: %s\n", text.c_str());
}

using Words = std::vector<std::string>;

/* A number word; error says which argument is wrong and what it should be. */
bool numberArg(const Words &w, size_t i, const char *what, unsigned long max, unsigned long &out,
	       std::string &error)
{
	char *end = nullptr;
	errno = 0;
	out = std::strtoul(w[i].c_str(), &end, 0);
	if (w[i].empty() || w[i][0] == '-' || *end || errno || out > max) {
		error = "bad " + std::string(what) + " \"" + w[i] + "\" (a number from 0 to " +
			std::to_string(max) + ")";
		return false;
	}
	return true;
}

const char *const moduleNames[VPIX_MODULE_COUNT] = { VPIX_MODULES(VPIX_MODULE_NAME_ENTRY) };

std::string ioctlText(const sim::IoctlRecord &r)
{
	static const struct {
		unsigned long cmd;
		const char *name;
		bool module;
	} names[] = { { VPIX_CMD_MODULE_READ, "module read", true },
		      { VPIX_CMD_MODULE_WRITE, "module write", true },
		      { VPIX_CMD_AE_INFO_READ, "AE info read", false },
		      { VPIX_CMD_AE_INFO_WRITE, "AE info write", false },
		      { VPIX_CMD_AE_LIMITS_WRITE, "AE limits write", false },
		      { VPIX_CMD_AWB_INFO_READ, "AWB info read", false },
		      { VPIX_CMD_AWB_INFO_WRITE, "AWB info write", false } };
	char text[160];
	const char *cmd = "unknown command";
	bool module = false;
	for (auto &n : names)
		if (n.cmd == r.cmd) {
			cmd = n.name;
			module = n.module;
		}
	std::string what = cmd;
	if (module)
		what += std::string(" ") + (r.parId >= 0 && r.parId < VPIX_MODULE_COUNT
						    ? moduleNames[r.parId]
						    : "(no module)");
	std::snprintf(text, sizeof(text),
		      "  %-22s cmd 0x%08x parId %d len %u optParam %u sensorId %u -> %s",
		      what.c_str(), r.cmd, r.parId, r.len, r.optParam, r.sensorId,
		      r.result == 0 ? "0" : "-1 (failed)");
	return text;
}

uint32_t word(const std::vector<uint8_t> &b, size_t at)
{
	return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
					    uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
				  : 0;
}

const char *modeName(sim::FrameMode mode)
{
	switch (mode) {
	case sim::FrameMode::Normal:
		return "normal";
	case sim::FrameMode::NeverComplete:
		return "never";
	case sim::FrameMode::Overshoot:
		return "overshoot";
	case sim::FrameMode::NoFile:
		return "nofile";
	}
	return "?";
}

const struct {
	const char *name;
	sim::SceneKind kind;
} sceneNames[] = { { "chart", sim::SceneKind::Chart },
		   { "flat", sim::SceneKind::Flat },
		   { "dark", sim::SceneKind::Dark },
		   { "pattern", sim::SceneKind::Pattern } };

const char *sceneName(sim::SceneKind kind)
{
	for (auto &n : sceneNames)
		if (n.kind == kind)
			return n.name;
	return "?";
}

void printRect(const char *what, const visp_rect &r)
{
	std::fprintf(stderr, "  %-14s x %4u y %4u  %4u x %u\n", what, r.x, r.y, r.w, r.h);
}

/* Where the chart scene's parts lie in frames of this size. */
void printChart(unsigned width, unsigned height)
{
	visp_layout l;
	visp_scene_layout(width, height, &l);
	std::fprintf(stderr, "chart scene in %ux%u frames (x, y of the top left corner; size):\n",
		     width, height);
	printRect("chart", l.chart);
	for (unsigned i = 0; i < VISP_PATCHES; i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "patch %u", i + 1);
		printRect(name, l.patch[i]);
	}
	printRect("ramp", l.ramp);
	printRect("edge", l.edge);
	printRect("edge square", l.edge_square);
	printRect("flat grey", l.flat);
	std::fprintf(stderr, "  (the edge square is turned %d degrees about its centre)\n",
		     VISP_EDGE_DEGREES);
}

/* The sensor's photon-transfer truths in the units of the console's noise command. */
std::string noiseText(const visp_sensor &s)
{
	const double k = s.conversion_gain / 65536.0, read = s.read_noise_e / 16.0;
	char text[200];
	std::snprintf(text, sizeof(text),
		      "conversion gain %.4g DN/e at unit gain; read noise %.4g e (%.3g DN); full "
		      "well %u e; DSNU %.4g DN; PRNU %.3g%%",
		      k, read, k * read, s.full_well, s.dsnu / 16.0, 100.0 * s.prnu / 65536);
	return text;
}

void printStatus(sim::Board &board, const std::string &program, bool failAll,
		 const spectral::SceneLight &light)
{
	sim::Driver &driver = board.driver();
	const sim::RawFrameSettings raw = driver.raw();
	const sim::Nv12Settings nv12 = driver.nv12();
	const unsigned rawWidth = raw.width ? raw.width : 1920;
	const unsigned nv12Width = nv12.width ? nv12.width : 1920;
	const unsigned nv12Height = nv12.height ? nv12.height : nv12.frameSize * 2 / 3 / nv12Width;
	const std::string stall = raw.controlStall.count() > 0
					  ? "; control write hangs " +
						    std::to_string(raw.controlStall.count()) + " ms"
					  : "";
	std::fprintf(
		stderr,
		"program  %s: %s (pid %d)\n"
		"root     %s\n"
		"raw      %u bytes a frame: %u samples a line, %u lines, %u bits; writer %s%s\n"
		"nv12     %u bytes: %ux%u; writer %s\n",
		program.c_str(), board.running() ? "running" : "ended", int(board.pid()),
		board.root().c_str(), raw.frameSize, rawWidth, raw.frameSize / 2 / rawWidth,
		raw.bitDepth, modeName(raw.mode), stall.c_str(), nv12.frameSize, nv12Width,
		nv12Height, modeName(nv12.mode));
	const sim::SceneSettings sc = driver.scene();
	const visp_sensor &sn = sc.sensor;
	static const char *const bayers[] = { "RGGB", "GRBG", "GBRG", "BGGR" };
	const std::string cameraText =
		light.data() ? escaped(light.camera().name + " under " + light.lightText())
			     : "none: the measured spectra cannot be read";
	std::fprintf(
		stderr,
		"scene    %s; light %u; seed %u\n"
		"camera   %s\n"
		"sensor   %s %u bits; black %u %u %u %u; vignetting r %.0f%% g %.0f%% b %.0f%% "
		"at the corners; %u defective pixels\n",
		sceneName(sc.kind), sc.light, sn.seed, cameraText.c_str(), bayers[sn.bayer & 3],
		raw.bitDepth, sn.pedestal[0], sn.pedestal[1], sn.pedestal[2], sn.pedestal[3],
		100.0 * sn.vignette[0] / 4096, 100.0 * sn.vignette[1] / 4096,
		100.0 * sn.vignette[2] / 4096, sn.defects);
	std::fprintf(stderr, "noise    %s; %s in every capture\n", noiseText(sn).c_str(),
		     sc.movingNoise ? "new" : "the same");
	const std::vector<uint8_t> top = driver.module(VPIX_ID_TOP);
	for (unsigned s = 0; s < TOP_SENSOR_COUNT; s++) {
		size_t at = s * TOP_SENSOR_RECORD_SIZE;
		std::string name;
		for (size_t i = at + TOP_SENSOR_NAME_OFFSET;
		     i < at + TOP_WDR_ENABLE_OFFSET && i < top.size() && top[i]; i++)
			name += char(top[i]);
		std::fprintf(stderr, "sensor %u \"%s\": WDR %u%s\n", s, escaped(name).c_str(),
			     word(top, at + TOP_WDR_ENABLE_OFFSET),
			     word(top, at + TOP_WDR_ENABLE_OFFSET) == 1 ? " (two raw frames)" : "");
	}
	std::fprintf(stderr,
		     "multi    %u\n"
		     "driver   %s; %zu ioctls so far\n"
		     "(wdr and sensor reach the daemon at its next top-parameter read: tuning-cli "
		     "get top)\n",
		     word(top, TOP_MULTI_SENSOR_MODE_OFFSET),
		     failAll ? "every ioctl fails (fail on)" : "answering", driver.ioctls().size());
	for (const char *path : { "/etc/sensor", "/dev/mtdblock1", "/tmp" }) {
		std::string host = board.hostPath(path);
		struct stat st {
		};
		if (stat(host.c_str(), &st) != 0)
			continue;
		if (!S_ISDIR(st.st_mode)) {
			std::fprintf(stderr, "file     %s (%lld bytes)\n", path,
				     (long long)st.st_size);
			continue;
		}
		if (DIR *d = opendir(host.c_str())) {
			while (dirent *e = readdir(d)) {
				std::string f = std::string(path) + "/" + e->d_name;
				struct stat fs {
				};
				if (e->d_name[0] != '.' &&
				    stat(board.hostPath(f).c_str(), &fs) == 0 &&
				    S_ISREG(fs.st_mode))
					std::fprintf(stderr, "file     %s (%lld bytes)\n",
						     escaped(f).c_str(), (long long)fs.st_size);
			}
			closedir(d);
		}
	}
}

struct Console {
	sim::Board &board;
	std::string program;
	bool failAll = false;
	spectral::SceneLight light{}; /* the scene's light and camera, and their palette */
};

struct ConsoleCommand {
	const char *name;
	const char *args;
	const char *help;
	size_t words; /* arguments it takes; kSomeWords: the command checks them */
	/* Acts on the board; false with error when the arguments are wrong. */
	std::function<bool(Console &, const Words &, std::string &)> run;
};

bool setMode(const std::string &word, sim::FrameMode &mode, std::string &error)
{
	if (parseMode(word, mode))
		return true;
	error = "bad mode \"" + word + "\" (normal, never, overshoot or nofile)";
	return false;
}

constexpr size_t kSomeWords = ~size_t(0);

/* A decimal word from lo to hi; error says which argument is wrong. */
bool decimalArg(const Words &w, size_t i, const char *what, double lo, double hi, double &out,
		std::string &error)
{
	char *end = nullptr;
	out = std::strtod(w[i].c_str(), &end);
	if (w[i].empty() || *end || !(out >= lo && out <= hi)) {
		char range[64];
		std::snprintf(range, sizeof(range), " (a number from %g to %g)", lo, hi);
		error = "bad " + std::string(what) + " \"" + w[i] + "\"" + range;
		return false;
	}
	return true;
}

/* The chart's corners in a width x height frame, as tuning-cli's --chart reads them. */
std::string cornersText(const visp_chart_place &place, unsigned width, unsigned height)
{
	int32_t xy[8];
	visp_chart_corners(&place, width, height, xy);
	std::string text;
	for (int i = 0; i < 4; i++) {
		char corner[48];
		std::snprintf(corner, sizeof(corner), "%s%.1f,%.1f", i ? " " : "", xy[2 * i] / 16.0,
			      xy[2 * i + 1] / 16.0);
		text += corner;
	}
	return text + " in " + std::to_string(width) + "x" + std::to_string(height) + " frames";
}

/*
 * chart X Y SCALE ANGLE [TILT] into place: the centre in percent of the
 * frame's width and height, the size in percent of the default, the turn in
 * degrees (clockwise), the tilt in percent (the ranges of visp_chart_place,
 * rounded in); false with error.
 */
bool parsePlace(const Words &w, visp_chart_place &place, std::string &error)
{
	double x, y, scale, angle, tilt = 0;
	if (w.size() != 5 && w.size() != 6) {
		error = "say chart, chart default or chart X Y SCALE ANGLE [TILT]";
		return false;
	}
	if (!decimalArg(w, 1, "X (percent of the width)", 0, 100, x, error) ||
	    !decimalArg(w, 2, "Y (percent of the height)", 0, 100, y, error) ||
	    !decimalArg(w, 3, "SCALE (percent)", 10, 160, scale, error) ||
	    !decimalArg(w, 4, "ANGLE (degrees)", -45, 45, angle, error) ||
	    (w.size() == 6 && !decimalArg(w, 5, "TILT (percent)", -30, 30, tilt, error)))
		return false;
	place.placed = 1;
	place.cx = uint32_t(std::lround(x * 65536 / 100));
	place.cy = uint32_t(std::lround(y * 65536 / 100));
	place.scale = uint32_t(std::lround(scale * 4096 / 100));
	place.angle = int32_t(std::lround(angle * 10));
	place.tilt = int32_t(std::lround(tilt * 4096 / 100));
	return true;
}

/* Changes the board's scene settings through edit. */
bool editScene(Console &c, const std::function<bool(sim::SceneSettings &)> &edit)
{
	sim::Driver &driver = c.board.driver();
	sim::SceneSettings settings = driver.scene();
	if (!edit(settings))
		return false;
	driver.setScene(settings);
	return true;
}

/* The scene drawn with the palette of the console's camera under its light. */
bool usePalette(Console &c)
{
	return editScene(c, [&](sim::SceneSettings &s) {
		s.palette = c.light.palette();
		return true;
	});
}

const std::vector<ConsoleCommand> &consoleCommands()
{
	using C = Console;
	static const std::vector<ConsoleCommand> table = {
		{ "status", "",
		  "frame sizes and geometry, scene and sensor, WDR, files, the program", 0,
		  [](C &c, const Words &, std::string &) {
			  printStatus(c.board, c.program, c.failAll, c.light);
			  return true;
		  } },
		{ "event", "MODE", "the driver signals a day/night event (tuning_server_dn)", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long mode;
			  return numberArg(w, 1, "MODE", 255, mode, e) &&
				 (c.board.driver().injectEvent(uint8_t(mode)), true);
		  } },
		{ "fail-read", "", "the next event read fails", 0,
		  [](C &c, const Words &, std::string &) {
			  return c.board.driver().injectFailedRead(), true;
		  } },
		{ "empty-read", "", "the next event read returns no bytes", 0,
		  [](C &c, const Words &, std::string &) {
			  return c.board.driver().injectEmptyRead(), true;
		  } },
		{ "geometry", "WIDTH HEIGHT", "raw and NV12 frames of this picture size", 2,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long width, height;
			  if (!numberArg(w, 1, "WIDTH", 8192, width, e) ||
			      !numberArg(w, 2, "HEIGHT", 8192, height, e))
				  return false;
			  if (width < 2 || height < 2 || width % 2 || height % 2) {
				  e = "WIDTH and HEIGHT must be even and at least 2";
				  return false;
			  }
			  c.board.driver().setFrameSize(unsigned(width), unsigned(height));
			  say("raw frames " + std::to_string(c.board.driver().raw().frameSize) +
			      " bytes, NV12 " + std::to_string(c.board.driver().nv12().frameSize) +
			      " bytes: tuning-cli raw/nv12 --width " + w[1] + " --height " + w[2]);
			  return true;
		  } },
		{ "raw-size", "BYTES", "bytes of each raw frame", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long n;
			  sim::RawFrameSettings r = c.board.driver().raw();
			  if (!numberArg(w, 1, "BYTES", 64ul << 20, n, e))
				  return false;
			  r.frameSize = uint32_t(n);
			  return c.board.driver().setRaw(r), true;
		  } },
		{ "raw-depth", "BITS", "significant bits of each raw sample (1 to 16)", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long n;
			  sim::RawFrameSettings r = c.board.driver().raw();
			  if (!numberArg(w, 1, "BITS", 16, n, e))
				  return false;
			  r.bitDepth = unsigned(n);
			  return c.board.driver().setRaw(r), true;
		  } },
		{ "raw-mode", "MODE", "raw writer: normal, never, overshoot or nofile", 1,
		  [](C &c, const Words &w, std::string &e) {
			  sim::RawFrameSettings r = c.board.driver().raw();
			  return setMode(w[1], r.mode, e) && (c.board.driver().setRaw(r), true);
		  } },
		{ "raw-stall", "MS", "the control write hangs MS ms after each raw order (0: off)",
		  1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long n;
			  sim::RawFrameSettings r = c.board.driver().raw();
			  if (!numberArg(w, 1, "MS", 3600000, n, e))
				  return false;
			  r.controlStall = std::chrono::milliseconds(n);
			  return c.board.driver().setRaw(r), true;
		  } },
		{ "nv12-size", "BYTES", "bytes of an NV12 frame", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long n;
			  sim::Nv12Settings v = c.board.driver().nv12();
			  if (!numberArg(w, 1, "BYTES", 64ul << 20, n, e))
				  return false;
			  v.frameSize = uint32_t(n);
			  v.height = 0; /* follows the size */
			  return c.board.driver().setNv12(v), true;
		  } },
		{ "nv12-mode", "MODE", "NV12 writer: normal, never, overshoot or nofile", 1,
		  [](C &c, const Words &w, std::string &e) {
			  sim::Nv12Settings v = c.board.driver().nv12();
			  return setMode(w[1], v.mode, e) && (c.board.driver().setNv12(v), true);
		  } },
		{ "wdr", "SENSOR 0|1", "a sensor's WDR flag (at the daemon's next top read)", 2,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long sensor, value;
			  if (!numberArg(w, 1, "SENSOR", TOP_SENSOR_COUNT - 1, sensor, e) ||
			      !numberArg(w, 2, "VALUE", 0xffffffffUL, value, e))
				  return false;
			  c.board.driver().setWdrEnable(unsigned(sensor), uint32_t(value));
			  say("the daemon sees it at its next top-parameter read (tuning-cli get "
			      "top)");
			  return true;
		  } },
		{ "sensor", "SENSOR NAME", "a sensor's name (at the daemon's next top read)", 2,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long sensor;
			  if (!numberArg(w, 1, "SENSOR", TOP_SENSOR_COUNT - 1, sensor, e))
				  return false;
			  c.board.driver().setSensorName(unsigned(sensor), w[2]);
			  say("the daemon sees it at its next top-parameter read (tuning-cli get "
			      "top)");
			  return true;
		  } },
		{ "multi", "VALUE", "multiSensorMode of the top block (tag layout)", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long v;
			  return numberArg(w, 1, "VALUE", 0xffffffffUL, v, e) &&
				 (c.board.driver().setMultiSensorMode(uint32_t(v)), true);
		  } },
		{ "fail", "on|off", "every ioctl fails with EIO, or answers again", 1,
		  [](C &c, const Words &w, std::string &e) {
			  if (w[1] != "on" && w[1] != "off") {
				  e = "say on or off";
				  return false;
			  }
			  c.failAll = w[1] == "on";
			  return c.board.driver().setFailAll(c.failAll), true;
		  } },
		{ "file", "BOARDPATH HOSTFILE",
		  "put a host file on the board (e.g. /dev/mtdblock1)", 2,
		  [](C &c, const Words &w, std::string &e) {
			  if (w[1].empty() || w[1][0] != '/' ||
			      w[1].find("..") != std::string::npos) {
				  e = "BOARDPATH must be absolute, without \"..\": " + w[1];
				  return false;
			  }
			  std::ifstream f(w[2], std::ios::binary);
			  if (!f) {
				  e = "cannot read " + w[2] + ": " + std::strerror(errno);
				  return false;
			  }
			  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
			  c.board.writeFile(w[1], bytes);
			  say(w[1] + ": " + std::to_string(bytes.size()) + " bytes");
			  return true;
		  } },
		{ "scene", "chart|flat|dark|pattern",
		  "what the camera sees: the chart, a flat field, the lens capped, test patterns",
		  1,
		  [](C &c, const Words &w, std::string &e) {
			  return editScene(c, [&](sim::SceneSettings &s) {
				  for (auto &n : sceneNames)
					  if (w[1] == n.name) {
						  s.kind = n.kind;
						  return true;
					  }
				  e = "say chart, flat, dark or pattern";
				  return false;
			  });
		  } },
		{ "illuminant", "KELVIN|blackbody K|daylight K|NAME|file PATH",
		  "the light: a blackbody (1500 to 20000 K), CIE daylight (4000 to 25000 K), a CIE "
		  "light (A, D50, D65, D75, FL2, FL7, FL11, LED-B1, ...) or an nm,power CSV",
		  kSomeWords,
		  [](C &c, const Words &w, std::string &e) {
			  if (!c.light.chooseLight(Words(w.begin() + 1, w.end()), e) ||
			      !usePalette(c))
				  return e = escaped(e), false;
			  say("illuminant " + escaped(c.light.lightText()));
			  return true;
		  } },
		{ "camera", "D5100|SD-Merrill|file PATH",
		  "the sensor's spectral sensitivities: a measured camera or an nm,r,g,b CSV",
		  kSomeWords,
		  [](C &c, const Words &w, std::string &e) {
			  if (!c.light.chooseCamera(Words(w.begin() + 1, w.end()), e) ||
			      !usePalette(c))
				  return e = escaped(e), false;
			  say("camera " + escaped(c.light.camera().name));
			  return true;
		  } },
		{ "limit", "",
		  "the best 3x3 colour matrices' CIEDE2000 for this camera and light (the chart, "
		  "D65 references)",
		  0,
		  [](C &c, const Words &, std::string &e) {
			  if (!c.light.data())
				  return e = "the measured spectra cannot be read", false;
			  say(escaped(spectral::limitText(c.light)));
			  return true;
		  } },
		{ "light", "LEVEL",
		  "light level on the scene (1000: the white patch near 72% in G)", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long v;
			  return numberArg(w, 1, "LEVEL", VISP_LIGHT_MAX, v, e) &&
				 editScene(c, [&](sim::SceneSettings &s) {
					 s.light = unsigned(v);
					 return true;
				 });
		  } },
		{ "seed", "N", "seed of the sensor's noise and defective pixels", 1,
		  [](C &c, const Words &w, std::string &e) {
			  unsigned long v;
			  return numberArg(w, 1, "N", 0xffffffffUL, v, e) &&
				 editScene(c, [&](sim::SceneSettings &s) {
					 s.sensor.seed = uint32_t(v);
					 return true;
				 });
		  } },
		{ "black", "R GR GB B", "the sensor's black level (pedestal) by colour, in DN", 4,
		  [](C &c, const Words &w, std::string &e) {
			  /* A pedestal lies within the sensor's samples: 0..1023 at 10 bits. */
			  const unsigned bits = c.board.driver().raw().bitDepth;
			  const unsigned long top = (1ul << (bits ? bits : 12)) - 1;
			  unsigned long v[4];
			  for (size_t i = 0; i < 4; i++)
				  if (!numberArg(w, i + 1, "LEVEL", top, v[i], e))
					  return false;
			  return editScene(c, [&](sim::SceneSettings &s) {
				  for (size_t i = 0; i < 4; i++)
					  s.sensor.pedestal[i] = uint16_t(v[i]);
				  return true;
			  });
		  } },
		{ "noise", "K READ_E FULL_WELL DSNU PRNU",
		  "the sensor's photon transfer: conversion gain (DN per electron at unit gain, at "
		  "the "
		  "frames' depth; 0: no temporal noise), read noise (electrons), full well "
		  "(electrons; 0: none), DSNU (DN) and PRNU (percent)",
		  5,
		  [](C &c, const Words &w, std::string &e) {
			  double v[5];
			  const struct {
				  const char *name;
				  double top, scale;
			  } f[5] = { { "K", VISP_CONVERSION_GAIN_MAX / 65536.0, 65536 },
				     { "READ_E", VISP_READ_NOISE_E_MAX / 16.0, 16 },
				     { "FULL_WELL", VISP_FULL_WELL_MAX, 1 },
				     { "DSNU", VISP_DSNU_MAX / 16.0, 16 },
				     { "PRNU", 100.0 * VISP_PRNU_MAX / 65536, 65536 / 100.0 } };
			  for (size_t i = 0; i < 5; i++)
				  if (!decimalArg(w, i + 1, f[i].name, 0, f[i].top, v[i], e))
					  return false;
			  return editScene(c, [&](sim::SceneSettings &s) {
				  uint32_t *truth[5] = { &s.sensor.conversion_gain,
							 &s.sensor.read_noise_e,
							 &s.sensor.full_well, &s.sensor.dsnu,
							 &s.sensor.prnu };
				  for (size_t i = 0; i < 5; i++)
					  *truth[i] = uint32_t(std::lround(v[i] * f[i].scale));
				  say("noise " + noiseText(s.sensor));
				  return true;
			  });
		  } },
		{ "noise-frames", "moving|still",
		  "the temporal noise: new in every capture, as a real sensor's (moving, at "
		  "start), "
		  "or the same in every capture of the same settings (still)",
		  1,
		  [](C &c, const Words &w, std::string &e) {
			  if (w[1] != "moving" && w[1] != "still") {
				  e = "say moving or still";
				  return false;
			  }
			  return editScene(c, [&](sim::SceneSettings &s) {
				  s.movingNoise = w[1] == "moving";
				  return true;
			  });
		  } },
		{ "vignette", "R G B",
		  "the lens's fall-off at the corners by colour channel, in percent of the "
		  "centre's "
		  "light",
		  3,
		  [](C &c, const Words &w, std::string &e) {
			  double v[3];
			  static const char *const names[3] = { "R", "G", "B" };
			  for (size_t i = 0; i < 3; i++)
				  if (!decimalArg(w, i + 1, names[i], 0, 100, v[i], e))
					  return false;
			  return editScene(c, [&](sim::SceneSettings &s) {
				  for (size_t i = 0; i < 3; i++)
					  s.sensor.vignette[i] =
						  uint32_t(std::lround(v[i] * 4096 / 100));
				  return true;
			  });
		  } },
		{ "chart", "[default | X Y SCALE ANGLE [TILT]]",
		  "where the chart and the scene's parts lie; or place the chart: its centre in "
		  "percent of the frame, its size in percent, turned ANGLE degrees, tilted TILT "
		  "percent",
		  kSomeWords,
		  [](C &c, const Words &w, std::string &e) {
			  const sim::RawFrameSettings r = c.board.driver().raw();
			  const sim::Nv12Settings n = c.board.driver().nv12();
			  unsigned rw = r.width ? r.width : 1920, rh = r.frameSize / 2 / rw;
			  unsigned nw = n.width ? n.width : 1920;
			  unsigned nh = n.height ? n.height : n.frameSize * 2 / 3 / nw;
			  visp_chart_place place{};
			  if (w.size() == 1) {
				  place = c.board.driver().scene().chart;
				  if (!place.placed) {
					  printChart(rw, rh);
					  if (nw != rw || nh != rh)
						  printChart(nw, nh);
				  }
			  } else if (!(w.size() == 2 && w[1] == "default") &&
				     !parsePlace(w, place, e)) {
				  return false;
			  } else if (!editScene(c, [&](sim::SceneSettings &s) {
					     s.chart = place;
					     return true;
				     })) {
				  return false;
			  }
			  say("chart corners (top left, top right, bottom right, bottom left) " +
			      cornersText(place, rw, rh) +
			      (nw != rw || nh != rh ? "; " + cornersText(place, nw, nh) : ""));
			  return true;
		  } },
		{ "ioctls", "", "what the driver was given, with module names", 0,
		  [](C &c, const Words &, std::string &) {
			  for (auto &r : c.board.driver().ioctls())
				  std::fprintf(stderr, "%s\n", ioctlText(r).c_str());
			  return true;
		  } },
		{ "writes", "", "lines written to the control file isp-w02", 0,
		  [](C &c, const Words &, std::string &) {
			  for (auto &w : c.board.driver().controlWrites())
				  std::fprintf(stderr, "  %s\n", w.c_str());
			  return true;
		  } },
		{ "root", "", "the board's root directory on the host", 0,
		  [](C &c, const Words &, std::string &) { return say(c.board.root()), true; } },
	};
	return table;
}

void printHelp()
{
	std::fprintf(stderr, "board-sim commands:\n");
	for (const ConsoleCommand &c : consoleCommands()) {
		std::string form = std::string(c.name) + (*c.args ? " " : "") + c.args;
		/* A long form on a line of its own, its help below it. */
		std::fprintf(stderr, form.size() > 26 ? "  %s\n  %-26s %s\n" : "  %-26s%s %s\n",
			     form.c_str(), "", c.help);
	}
	std::fprintf(stderr, "  %-26s %s\n  %-26s %s\n", "help", "this list", "quit",
		     "stop the program (as Ctrl-C does) and end");
}

/* One command line from stdin: acts, or says in one line what was wrong. */
void command(Console &console, const std::string &line)
{
	std::istringstream in(line);
	Words w;
	for (std::string word; in >> word;)
		w.push_back(word);
	if (w.empty())
		return;
	if (w[0] == "help") {
		printHelp();
		return;
	}
	for (const ConsoleCommand &c : consoleCommands()) {
		if (w[0] != c.name)
			continue;
		std::string error;
		if (c.words != kSomeWords && w.size() - 1 != c.words)
			say(std::string("usage: ") + c.name + (*c.args ? " " : "") + c.args);
		else if (!c.run(console, w, error))
			say(std::string(c.name) + ": " + error);
		else
			say("ok");
		return;
	}
	say("no command \"" + w[0] + "\" ('help' lists them)");
}

/*
 * A tag partition in the single-sensor layout whose one block holds 200 KiB
 * of sensor-setting data (a pattern that starts with "tag partition block"),
 * with its magic, length and CRC, so that "tuning-cli iq --tag" has a block
 * to fetch.
 */
void writeSampleTagPartition(sim::Board &board)
{
	std::vector<uint8_t> image(IQTAG_HEAD_READ_SIZE, 0xff);
	iqtag_store_le32(&image[IQTAG_HEAD_MAGIC_OFFSET], IQTAG_HEAD_MAGIC);
	iqtag_store_le32(&image[IQTAG_END_OFFSET_SINGLE], IQTAG_END_MAGIC);

	uint8_t *block = &image[IQTAG_AREA1_OFFSET];
	uint8_t *data = block + SSB_DATA_OFFSET;
	const uint32_t length = IQTAG_DELIVER_SIZE;
	for (uint32_t i = 0; i < length; i++)
		data[i] = uint8_t(i * 7 + i / 1024);
	const char label[] = "tag partition block";
	std::copy(label, label + sizeof(label) - 1, data);
	std::copy(SSB_MAGIC_SINGLE, SSB_MAGIC_SINGLE + 4, block + SSB_MAGIC_OFFSET);
	iqtag_store_le32(block + SSB_LENGTH_OFFSET, length);
	iqtag_store_le32(block + SSB_CRC_OFFSET, iq_crc32(data, length));

	board.writeFile(IQTAG_DEVICE_PATH, image);
	say("sample tag partition " IQTAG_DEVICE_PATH " (one block, single-sensor layout)");
}

/*
 * Sensor-setting files for the sensors the simulated top block names, so
 * that a first "tuning-cli iq" has something to fetch: 64 KiB of a pattern
 * that starts with the file's own name.
 */
void writeSampleSensorFiles(sim::Board &board)
{
	writeSampleTagPartition(board);
	for (const char *name : { "imx307", "gc2053" }) {
		std::string path = std::string("/etc/sensor/") + name + "-m71.bin";
		std::vector<uint8_t> bytes(64 << 10);
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = uint8_t(i * 31 + i / 256);
		std::copy(path.begin(), path.end(), bytes.begin());
		board.writeFile(path, bytes);
		say("sample sensor-setting file " + path);
	}
}

} /* namespace */

int main(int argc, char **argv)
{
	std::string binary = SIM_DEFAULT_BINARY;
	std::string qemuSysroot, preload;
	sim::Board::Options options;
	options.echo = true;
	std::vector<std::string> args;

	int i = 1;
	for (; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--") {
			i++;
			break;
		}
		if (i + 1 >= argc)
			usage();
		std::string value = argv[++i];
		if (arg == "--root")
			setenv("TMPDIR", value.c_str(), 1);
		else if (arg == "--bin")
			binary = value;
		else if (arg == "--qemu")
			qemuSysroot = value;
		else if (arg == "--preload")
			preload = value;
		else if (arg == "--netns")
			options.netnsAddresses.push_back(value);
		else
			usage();
	}
	for (; i < argc; i++)
		args.push_back(argv[i]);
	if (binary.empty()) {
		std::fprintf(stderr, "board-sim: no program: build tuning_server or pass --bin\n");
		return 2;
	}

	if (pipe2(signalPipe, O_CLOEXEC) < 0)
		return 2;
	struct sigaction sa {
	};
	sa.sa_handler = onSignal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);

	sim::Board board(options);
	sim::Runner runner;
	if (!qemuSysroot.empty())
		runner = sim::Runner::qemu(qemuSysroot, preload);
	else if (!preload.empty())
		runner.preload = preload;
	say("board root " + board.root());
	writeSampleSensorFiles(board);
	sim::SceneSettings scene = board.driver().scene();
	scene.kind = sim::SceneKind::Chart;
	scene.movingNoise = true;
	board.driver().setScene(scene);
	say("the camera looks at the colour chart ('scene', 'chart' and 'status' say more)");
	board.start(binary, args, runner);

	Console console{ board, binary };
	const bool interactive = isatty(STDIN_FILENO);
	auto prompt = [&] {
		if (interactive)
			std::fprintf(stderr, "board-sim> ");
	};
	say("type 'help' for the board's commands, 'status' for its state");
	prompt();
	std::string input;
	bool stdinOpen = true;
	for (;;) {
		pollfd fds[2] = { { signalPipe[0], POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
		int n = poll(fds, stdinOpen ? 2 : 1, 100);
		if (n > 0 && fds[0].revents)
			return board.stop(SIGINT);
		if (!board.running())
			return board.wait(std::chrono::milliseconds(0));
		if (n <= 0 || !stdinOpen || !fds[1].revents)
			continue;
		char buf[512];
		ssize_t got = read(STDIN_FILENO, buf, sizeof(buf));
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got <= 0) {
			/* The input ended (a pipe): its last line counts; the board serves on. */
			stdinOpen = false;
			if (!input.empty() && input != "quit")
				command(console, input);
			if (input == "quit")
				return board.stop(SIGINT);
			input.clear();
			say("the console's input ended; the board serves until SIGINT or SIGTERM");
			continue;
		}
		input.append(buf, size_t(got));
		for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
			std::string line = input.substr(0, nl);
			input.erase(0, nl + 1);
			if (line == "quit")
				return board.stop(SIGINT);
			command(console, line);
			prompt();
		}
	}
}
