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
 * first download of an IQ file has something to fetch.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "iqtag/crc32.h"
#include "iqtag/iq_tag_layout.h"
#include "sim/board.h"

namespace
{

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

/* One command line from stdin; false when it was not understood. */
bool command(sim::Board &board, const std::string &line)
{
	std::istringstream in(line);
	std::string name;
	if (!(in >> name))
		return true;
	sim::Driver &driver = board.driver();
	unsigned long a = 0;
	std::string text;

	using Handler = std::function<bool(std::istringstream &)>;
	const std::vector<std::pair<std::string, Handler>> commands = {
		{ "event",
		  [&](auto &s) { return s >> a && (driver.injectEvent(uint8_t(a)), true); } },
		{ "fail-read", [&](auto &) { return driver.injectFailedRead(), true; } },
		{ "empty-read", [&](auto &) { return driver.injectEmptyRead(), true; } },
		{ "raw-size",
		  [&](auto &s) {
			  sim::RawFrameSettings r = driver.raw();
			  return s >> r.frameSize && (driver.setRaw(r), true);
		  } },
		{ "raw-depth",
		  [&](auto &s) {
			  sim::RawFrameSettings r = driver.raw();
			  return s >> r.bitDepth && (driver.setRaw(r), true);
		  } },
		{ "raw-mode",
		  [&](auto &s) {
			  sim::RawFrameSettings r = driver.raw();
			  return s >> text && parseMode(text, r.mode) && (driver.setRaw(r), true);
		  } },
		{ "nv12-size",
		  [&](auto &s) {
			  sim::Nv12Settings n = driver.nv12();
			  return s >> n.frameSize && (driver.setNv12(n), true);
		  } },
		{ "nv12-mode",
		  [&](auto &s) {
			  sim::Nv12Settings n = driver.nv12();
			  return s >> text && parseMode(text, n.mode) && (driver.setNv12(n), true);
		  } },
		{ "wdr",
		  [&](auto &s) {
			  unsigned long v;
			  return s >> a >> v &&
				 (driver.setWdrEnable(unsigned(a), uint32_t(v)), true);
		  } },
		{ "sensor",
		  [&](auto &s) {
			  return s >> a >> text && (driver.setSensorName(unsigned(a), text), true);
		  } },
		{ "multi",
		  [&](auto &s) {
			  return s >> a && (driver.setMultiSensorMode(uint32_t(a)), true);
		  } },
		{ "fail",
		  [&](auto &s) {
			  return s >> text && (text == "on" || text == "off") &&
				 (driver.setFailAll(text == "on"), true);
		  } },
		{ "file",
		  [&](auto &s) {
			  std::string host;
			  if (!(s >> text >> host))
				  return false;
			  std::ifstream f(host, std::ios::binary);
			  if (!f)
				  return false;
			  board.writeFile(text,
					  std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
							       std::istreambuf_iterator<char>()));
			  return true;
		  } },
		{ "ioctls",
		  [&](auto &) {
			  for (auto &r : driver.ioctls())
				  std::fprintf(stderr,
					       "  cmd 0x%08x parId %d len %u optParam %u sensorId "
					       "%u -> %d\n",
					       r.cmd, r.parId, r.len, r.optParam, r.sensorId,
					       r.result);
			  return true;
		  } },
		{ "writes",
		  [&](auto &) {
			  for (auto &w : driver.controlWrites())
				  std::fprintf(stderr, "  %s\n", w.c_str());
			  return true;
		  } },
		{ "root", [&](auto &) { return say(board.root()), true; } },
	};
	for (auto &[key, handler] : commands)
		if (key == name) {
			if (!handler(in))
				return false;
			say("ok");
			return true;
		}
	return false;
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

const char help[] =
	"commands: event MODE | fail-read | empty-read | raw-size N | raw-depth BITS |\n"
	"  raw-mode normal|never|overshoot|nofile | nv12-size N | nv12-mode MODE |\n"
	"  wdr SENSOR VALUE | sensor SENSOR NAME | multi VALUE | fail on|off |\n"
	"  file BOARDPATH HOSTFILE | ioctls | writes | root | quit";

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
	board.start(binary, args, runner);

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
		if (got <= 0) {
			stdinOpen = false;
			continue;
		}
		input.append(buf, size_t(got));
		for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
			std::string line = input.substr(0, nl);
			input.erase(0, nl + 1);
			if (line == "quit")
				return board.stop(SIGINT);
			if (line == "help" || !command(board, line))
				say(help);
		}
	}
}
