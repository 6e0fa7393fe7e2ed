/* SPDX-License-Identifier: MIT */
/*
 * The browser test's host side: a simulated board with tuning_server_dn on
 * it, tuning-web connected to that daemon, and the script: the node script
 * that drives headless Chromium against tuning-web's page, or (with --node
 * python3) the test of the console API's Python example.
 *
 *   web-browser-test --daemon PATH --web PATH --script PATH [--node PATH]
 *                    [--profile FILE] [--shots DIR] [--deadline SECONDS]
 *
 * tuning-web gets the board profile FILE. The script gets the page's URL (with its token) in
 * TS_WEB_URL. It asks the board for things by writing lines "@@ COMMAND ARGS" on its standard
 * output and reads one answer line ("ok ..." or "error ...") on its standard
 * input for each; its other output lines are copied to standard error:
 *
 *   event MODE              the simulated driver signals a day/night event
 *   last-write PARID        the data of the last module write with that parId
 *                           in the driver's call record: "ok LEN HEX" or "ok none"
 *   expect raw|nv12 X,Y...  the colours tuning-cli's picture code gives the
 *                           simulated frame at those pixels: "ok R G B ..."
 *                           (raw: frame 0; "raw1" the second WDR frame)
 *   store PARID             the module store's bytes: "ok LEN HEX"
 *   poke PARID OFFSET HEX   writes the bytes HEX into the store at OFFSET
 *   wdr SENSOR VALUE        sets wdrEnable of a sensor in the top block
 *   frame-delay MS          the pause before each piece the frame writers write
 *   raw-file zeros|normal   a raw capture writes no frame file and finds one of
 *                           zeros (left by a failed capture), or writes again
 *   stop-board              stops the daemon (SIGINT)
 *   start-board             starts it again on the same port
 *
 * and for measuring on the simulated camera:
 *
 *   frames W H              raw and NV12 frames of W x H from now on
 *   scene KIND [KELVIN]     the scene (chart, flat, dark, pattern) under an
 *                           illuminant, with a pedestal of 64 on every channel
 *   chart                   where the chart lies in the frames: "ok X0 Y0 X1 Y1"
 *                           (X1, Y1 just past it)
 *   region-mean X Y W H     the mean of each channel (r gr gb b, RGGB) of the
 *                           last raw capture over the region: "ok R GR GB B"
 *   sample X Y              that capture's sample at X, Y: "ok VALUE"
 *   awb-truth               the awb gains that balance the chart's grey patches
 *                           (r gr gb b): "ok R GR GB B"
 *   words PARID OFFSET N    N 16-bit words of a module store: "ok V..."
 *
 * The exit status is the script's (1 as well when tuning-web does not end
 * cleanly on SIGTERM); everything started here (the daemon,
 * tuning-web, node and the browser it launches) ends with this program,
 * which gives up after the deadline (default 120 s).
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/picture.h"
#include "client/core/tuning_client.h"
#include "common/unique_fd.h"
#include "common/vpix_abi.h"
#include "sim/board.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"

namespace
{

using Clock = std::chrono::steady_clock;

/* A child process in a process group of its own, killed with its group when this object goes. */
class Child
{
public:
	Child() = default;
	Child(const Child &) = delete;
	Child &operator=(const Child &) = delete;
	~Child() { stop(); }

	/* Starts argv with stdin (when feed) and stdout as pipes; extra env "NAME=VALUE". */
	bool spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		   bool feed)
	{
		int toChild[2] = { -1, -1 }, fromChild[2];
		if ((feed && pipe2(toChild, O_CLOEXEC) < 0) || pipe2(fromChild, O_CLOEXEC) < 0)
			return false;
		pid_t parent = getpid();
		pid_ = fork();
		if (pid_ < 0)
			return false;
		if (pid_ == 0) {
			setpgid(0, 0);
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			if (getppid() != parent)
				_exit(127);
			if (feed)
				dup2(toChild[0], STDIN_FILENO);
			dup2(fromChild[1], STDOUT_FILENO);
			for (const std::string &e : env)
				putenv(const_cast<char *>(e.c_str()));
			std::vector<char *> args;
			for (const std::string &a : argv)
				args.push_back(const_cast<char *>(a.c_str()));
			args.push_back(nullptr);
			execvp(args[0], args.data());
			std::fprintf(stderr, "web-browser-test: cannot run %s: %s\n", args[0],
				     std::strerror(errno));
			_exit(127);
		}
		setpgid(pid_, pid_);
		if (feed) {
			close(toChild[0]);
			in_.reset(toChild[1]);
		}
		close(fromChild[1]);
		out_.reset(fromChild[0]);
		return true;
	}

	/* One line of its stdout (without the newline); false at its end or the deadline. */
	bool readLine(std::string &line, Clock::time_point deadline)
	{
		for (;;) {
			size_t nl = buffer_.find('\n');
			if (nl != std::string::npos) {
				line = buffer_.substr(0, nl);
				buffer_.erase(0, nl + 1);
				return true;
			}
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - Clock::now());
			if (left.count() <= 0)
				return false;
			pollfd p{ out_.get(), POLLIN, 0 };
			if (::poll(&p, 1, int(std::min<long long>(left.count(), 1000))) <= 0)
				continue;
			char chunk[4096];
			ssize_t n = read(out_.get(), chunk, sizeof(chunk));
			if (n <= 0)
				return false;
			buffer_.append(chunk, size_t(n));
		}
	}

	void writeLine(const std::string &line)
	{
		std::string l = line + "\n";
		if (write(in_.get(), l.data(), l.size()) != ssize_t(l.size()))
			std::fprintf(stderr, "web-browser-test: the script does not listen\n");
	}

	/* Its exit status (128 + signal when killed); -1 while it runs. */
	int reap(bool block)
	{
		if (pid_ <= 0)
			return status_;
		int st = 0;
		if (waitpid(pid_, &st, block ? 0 : WNOHANG) != pid_)
			return -1;
		pid_ = -1;
		status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
		return status_;
	}

	/* SIGTERM to the group, then SIGKILL after a grace period; the exit status. */
	int stop()
	{
		if (pid_ <= 0)
			return status_;
		kill(-pid_, SIGTERM);
		auto until = Clock::now() + std::chrono::seconds(5);
		while (reap(false) < 0 && Clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		if (pid_ > 0) {
			kill(-pid_, SIGKILL);
			reap(true);
		}
		return status_;
	}

private:
	pid_t pid_ = -1;
	int status_ = -1;
	UniqueFd in_, out_;
	std::string buffer_;
};

struct Options {
	std::string daemon, web, script, shots, profile;
	std::string node = "node";
	int deadline = 120;
};

bool startDaemon(sim::Board &board, const Options &o, uint16_t port)
{
	board.start(o.daemon, { "127.0.0.1", std::to_string(port) });
	auto until = Clock::now() + std::chrono::seconds(10);
	while (Clock::now() < until) {
		tc::Client probe;
		if (probe.connect("127.0.0.1", port))
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

std::string hex(const uint8_t *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

/* The colours of the simulated frames as tuning-cli's picture code decodes them. */
struct Expected {
	tc::Rgb raw[2], nv12;

	explicit Expected(sim::Driver &driver)
	{
		std::string error;
		sim::RawFrameSettings r = driver.raw();
		unsigned rawHeight = r.frameSize / 2 / 1920;
		for (unsigned i = 0; i < 2; i++)
			raw[i] = tc::rawToRgb(sim::rawPattern(r, i), 1920, rawHeight, r.bitDepth,
					      "RGGB", error);
		sim::Nv12Settings n = driver.nv12();
		nv12 = tc::nv12ToRgb(sim::nv12Pattern(n), 1920, n.frameSize * 2 / 3 / 1920, error);
	}

	std::string at(const tc::Rgb &image, std::istringstream &points) const
	{
		std::string answer = "ok";
		unsigned x, y;
		char comma;
		while (points >> x >> comma >> y) {
			if (x >= image.width || y >= image.height)
				return "error point outside the frame";
			const uint8_t *p = &image.pixels[(size_t(y) * image.width + x) * 3];
			answer += " " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
				  std::to_string(p[2]);
		}
		return answer;
	}
};

/* The frames' geometry, from the driver's raw settings. */
void frameSize(sim::Driver &driver, unsigned &width, unsigned &height)
{
	sim::RawFrameSettings r = driver.raw();
	width = r.width ? r.width : 1920;
	height = r.frameSize / 2 / width;
}

/* The measuring commands; nullopt for another name. */
std::optional<std::string> measureAnswer(const std::string &name, std::istringstream &in,
					 sim::Driver &driver)
{
	unsigned w = 0, h = 0;
	frameSize(driver, w, h);
	if (name == "frames" && in >> w >> h) {
		driver.setFrameSize(w, h);
		return std::string("ok");
	}
	if (name == "scene") {
		const struct {
			const char *name;
			sim::SceneKind kind;
		} kinds[] = { { "chart", sim::SceneKind::Chart },
			      { "flat", sim::SceneKind::Flat },
			      { "dark", sim::SceneKind::Dark },
			      { "pattern", sim::SceneKind::Pattern } };
		std::string kind;
		sim::SceneSettings s;
		in >> kind;
		double kelvin = 0;
		if (in >> kelvin && kelvin > 0)
			s.palette = spectral::blackbodyPalette(kelvin);
		std::fill(std::begin(s.sensor.pedestal), std::end(s.sensor.pedestal), 64);
		for (const auto &k : kinds)
			if (kind == k.name) {
				s.kind = k.kind;
				driver.setScene(s);
				return std::string("ok");
			}
		return "error no scene " + kind;
	}
	if (name == "chart") {
		visp_layout l;
		visp_scene_layout(w, h, &l);
		return "ok " + std::to_string(l.chart.x) + " " + std::to_string(l.chart.y) + " " +
		       std::to_string(l.chart.x + l.chart.w) + " " +
		       std::to_string(l.chart.y + l.chart.h);
	}
	const std::vector<uint8_t> raw = driver.lastRaw(0);
	auto at = [&](unsigned x, unsigned y) {
		size_t i = (size_t(y) * w + x) * 2;
		return unsigned(raw[i] | raw[i + 1] << 8);
	};
	unsigned x = 0, y = 0, rw = 0, rh = 0;
	if ((name == "region-mean" || name == "sample") && raw.size() < size_t(w) * h * 2)
		return std::string("error no raw capture of the frame size");
	if (name == "region-mean" && in >> x >> y >> rw >> rh) {
		if (!rw || !rh || x + rw > w || y + rh > h)
			return std::string("error region outside the frame");
		double sum[4] = {}, count[4] = {};
		for (unsigned j = y; j < y + rh; j++)
			for (unsigned i = x; i < x + rw; i++) {
				unsigned c = (j & 1) * 2 + (i & 1); /* RGGB: r gr gb b */
				sum[c] += at(i, j);
				count[c]++;
			}
		std::string out = "ok";
		char number[40];
		for (int c = 0; c < 4; c++) {
			std::snprintf(number, sizeof(number), " %.17g",
				      count[c] ? sum[c] / count[c] : 0.0);
			out += number;
		}
		return out;
	}
	if (name == "sample" && in >> x >> y && x < w && y < h)
		return "ok " + std::to_string(at(x, y));
	if (name == "awb-truth") {
		unsigned fw = 0, fh = 0;
		frameSize(driver, fw, fh);
		const std::array<double, 4> g = sim::greyPatchGains(driver.scene(), fw, fh);
		char text[120];
		std::snprintf(text, sizeof(text), "ok %.17g %.17g %.17g %.17g", g[0], g[1], g[2],
			      g[3]);
		return std::string(text);
	}
	unsigned parId = 0, offset = 0, n = 0;
	if (name == "words" && in >> parId >> offset >> n) {
		const std::vector<uint8_t> store = driver.module(int(parId));
		std::string out = "ok";
		for (unsigned i = 0; i < n && offset + 2 * i + 1 < store.size(); i++)
			out += " " + std::to_string(store[offset + 2 * i] |
						    store[offset + 2 * i + 1] << 8);
		return out;
	}
	return std::nullopt;
}

std::string answer(const std::string &line, sim::Board &board, const Options &o, uint16_t port,
		   const Expected &expected)
{
	std::istringstream in(line);
	std::string name;
	in >> name;
	sim::Driver &driver = board.driver();
	long a = 0, b = 0;
	if (name == "event" && in >> a) {
		driver.injectEvent(uint8_t(a));
		return "ok";
	}
	if (name == "last-write" && in >> a) {
		auto calls = driver.ioctls();
		for (auto it = calls.rbegin(); it != calls.rend(); ++it)
			if (it->cmd == VPIX_CMD_MODULE_WRITE && it->parId == a) {
				size_t n = std::min<size_t>(it->len, it->data.size());
				return "ok " + std::to_string(n) + " " + hex(it->data.data(), n);
			}
		return "ok none";
	}
	if (name == "store" && in >> a) {
		std::vector<uint8_t> bytes = driver.module(int(a));
		return "ok " + std::to_string(bytes.size()) + " " + hex(bytes.data(), bytes.size());
	}
	std::string digits;
	if (name == "poke" && in >> a >> b >> digits) {
		std::vector<uint8_t> bytes = driver.module(int(a));
		for (size_t i = 0; i + 1 < digits.size() && size_t(b) + i / 2 < bytes.size();
		     i += 2)
			bytes[size_t(b) + i / 2] =
				uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
		driver.setModule(int(a), bytes);
		return "ok";
	}
	if (name == "expect") {
		std::string kind;
		in >> kind;
		if (kind == "raw" || kind == "raw1")
			return expected.at(expected.raw[kind == "raw1"], in);
		if (kind == "nv12")
			return expected.at(expected.nv12, in);
	}
	if (name == "wdr" && in >> a >> b) {
		driver.setWdrEnable(unsigned(a), uint32_t(b));
		return "ok";
	}
	if (name == "raw-file" && in >> digits) {
		/* The capture writes no file and finds one of zeros, as a failed one leaves. */
		sim::RawFrameSettings raw = driver.raw();
		raw.mode = digits == "zeros" ? sim::FrameMode::NoFile : sim::FrameMode::Normal;
		driver.setRaw(raw);
		if (digits == "zeros")
			board.writeFile("/tmp/snap0.raw", std::vector<uint8_t>(raw.frameSize, 0));
		return "ok";
	}
	if (name == "frame-delay" && in >> a) {
		sim::RawFrameSettings raw = driver.raw();
		sim::Nv12Settings nv12 = driver.nv12();
		raw.pieceDelay = nv12.pieceDelay = std::chrono::milliseconds(a);
		driver.setRaw(raw);
		driver.setNv12(nv12);
		return "ok";
	}
	if (name == "stop-board") {
		int status = board.stop(SIGINT);
		return "ok " + std::to_string(status);
	}
	if (name == "start-board")
		return startDaemon(board, o, port) ? "ok" : "error the daemon does not listen";
	if (auto measured = measureAnswer(name, in, driver))
		return *measured;
	return "error unknown command: " + line;
}

[[noreturn]] void usage()
{
	std::fprintf(stderr, "usage: web-browser-test --daemon PATH --web PATH --script PATH "
			     "[--node PATH] [--profile FILE] [--shots DIR] [--deadline SECONDS]\n");
	std::exit(2);
}

} /* namespace */

int main(int argc, char **argv)
{
	Options o;
	for (int i = 1; i + 1 < argc; i += 2) {
		std::string k = argv[i], v = argv[i + 1];
		if (k == "--daemon")
			o.daemon = v;
		else if (k == "--web")
			o.web = v;
		else if (k == "--script")
			o.script = v;
		else if (k == "--node")
			o.node = v;
		else if (k == "--profile")
			o.profile = v;
		else if (k == "--shots")
			o.shots = v;
		else if (k == "--deadline")
			o.deadline = std::atoi(v.c_str());
		else
			usage();
	}
	if (o.daemon.empty() || o.web.empty() || o.script.empty() || argc % 2 == 0)
		usage();
	std::signal(SIGPIPE, SIG_IGN);
	auto deadline = Clock::now() + std::chrono::seconds(o.deadline);

	sim::Board board;
	uint16_t port = sim::freePort();
	if (!startDaemon(board, o, port)) {
		std::fprintf(stderr, "web-browser-test: the daemon does not listen\n%s\n",
			     board.out().c_str());
		return 1;
	}
	Expected expected(board.driver());

	Child web;
	std::string url, line;
	std::vector<std::string> webArgs = { o.web, "--host", "127.0.0.1:" + std::to_string(port),
					     "--listen", "127.0.0.1:0" };
	if (!o.profile.empty())
		webArgs.insert(webArgs.end(), { "--profile", o.profile });
	/* Its console file in the board's scratch directory, not the user's. */
	const std::string consoleFile =
		"TUNING_CONSOLE_FILE=" + board.hostPath("/tuning-web/console");
	if (!web.spawn(webArgs, { consoleFile }, false))
		return 1;
	while (url.empty() && web.readLine(line, Clock::now() + std::chrono::seconds(10))) {
		std::fprintf(stderr, "%s\n", line.c_str());
		size_t at = line.find("http://");
		if (at != std::string::npos)
			url = line.substr(at);
	}
	if (url.empty()) {
		std::fprintf(stderr, "web-browser-test: tuning-web printed no URL\n");
		return 1;
	}
	/* tuning-web's further lines (refusals, sets) go on to standard error. */
	std::thread copier([&web] {
		std::string l;
		while (web.readLine(l, Clock::time_point::max()))
			std::fprintf(stderr, "%s\n", l.c_str());
	});

	int status = 1;
	Child script;
	std::vector<std::string> env = { "TS_WEB_URL=" + url };
	if (!o.shots.empty())
		env.push_back("TS_WEB_SHOTS=" + o.shots);
	if (script.spawn({ o.node, o.script }, env, true)) {
		while (script.readLine(line, deadline)) {
			if (line.rfind("@@ ", 0) != 0)
				std::fprintf(stderr, "%s\n", line.c_str());
			else
				script.writeLine(answer(line.substr(3), board, o, port, expected));
		}
		if (Clock::now() >= deadline) {
			std::fprintf(stderr, "web-browser-test: the script ran past %d s\n",
				     o.deadline);
			script.stop();
		} else {
			status = script.reap(true);
			std::fprintf(stderr, "web-browser-test: the script ended with status %d\n",
				     status);
		}
	}
	/* tuning-web ends cleanly on SIGTERM (a sanitizer build reports here too). */
	int webStatus = web.stop();
	copier.join();
	if (webStatus != 0) {
		std::fprintf(stderr, "web-browser-test: tuning-web ended with status %d\n",
			     webStatus);
		return 1;
	}
	return status;
}
