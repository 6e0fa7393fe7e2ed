/* SPDX-License-Identifier: MIT */
/*
 * vm_bench: figures of a static program on the emulated board (TS_BOARD_VM),
 * each beside bench_peer (the bare C reference, built static against the same
 * uClibc-ng) doing the same work in the same guest.
 *
 *   TS_BOARD_VM=RUNDIR vm_bench PROGRAM BENCH_PEER
 *
 * - get and set rate: requests of 1024 bytes (awb, dataMode 21) one after
 *   another on one connection, each answered before the next;
 * - raw download: an 8 MiB frame (the reference serves no files: the figure
 *   stands alone, with its rate);
 * - idle RSS (VmRSS after start-up and one request) and peak RSS (VmHWM at the
 *   end) of the program in the guest; the reference's peak has no frame in it.
 * The reference writes a console line per set, as the daemon does.
 * Prints a Markdown table (scripts/vm/bench.sh puts it into bench/RESULTS.md).
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tuning_client.h"
#include "sim/board.h"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 400;
constexpr uint32_t kLen = 1024;
constexpr uint32_t kFrame = 8u << 20;

struct Figures {
	double getsPerSecond = 0, setsPerSecond = 0, rawSeconds = 0;
	size_t idleKiB = 0, peakKiB = 0;
};

size_t statusField(sim::Board &board, const std::string &name)
{
	auto bytes = board.readFile("/proc/" + std::to_string(board.pid()) + "/status");
	std::istringstream in(std::string(bytes.begin(), bytes.end()));
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(name + ":", 0) == 0)
			return std::strtoul(line.c_str() + name.size() + 1, nullptr, 10);
	return 0;
}

bool connectWhenUp(tc::Client &c, uint16_t port)
{
	for (int i = 0; i < 3000; i++) {
		if (c.connect("127.0.0.1", port))
			return true;
		std::this_thread::sleep_for(10ms);
	}
	return false;
}

template <typename F>
double perSecond(F request)
{
	auto t0 = Clock::now();
	for (int i = 0; i < kRequests; i++)
		if (!request())
			return 0;
	return kRequests / std::chrono::duration<double>(Clock::now() - t0).count();
}

bool measure(const std::string &program, const std::vector<std::string> &extraArgs, bool files,
	     Figures &f)
{
	sim::Board board;
	if (files) {
		sim::RawFrameSettings raw;
		raw.frameSize = kFrame;
		raw.pieces = 1;
		raw.pieceDelay = 0ms;
		board.driver().setRaw(raw);
	}
	uint16_t port = sim::freePort();
	std::vector<std::string> args = extraArgs;
	args.insert(args.begin() + (files ? 0 : 1), files ? "127.0.0.1" : std::to_string(port));
	if (files)
		args.push_back(std::to_string(port));
	board.start(program, args);
	tc::Client c;
	if (!connectWhenUp(c, port)) {
		std::fprintf(stderr, "vm_bench: %s does not answer\n%s\n", program.c_str(),
			     board.out().c_str());
		return false;
	}
	c.setTimeout(60s);
	std::vector<uint8_t> payload(kLen, 0x21);
	payload.back() = 21;
	if (!c.get(21, kLen))
		return false;
	f.idleKiB = statusField(board, "VmRSS");
	f.getsPerSecond = perSecond([&] { return bool(c.get(21, kLen)); });
	f.setsPerSecond = perSecond([&] { return c.set(21, payload) == tc::Accepted; });
	if (files) {
		auto t0 = Clock::now();
		constexpr int kFrames = 3;
		for (int i = 0; i < kFrames; i++)
			if (!c.file(tc::Raw, kFrame))
				return false;
		f.rawSeconds = std::chrono::duration<double>(Clock::now() - t0).count() / kFrames;
	}
	f.peakKiB = statusField(board, "VmHWM");
	c.close();
	board.stop(SIGINT, 10s);
	return true;
}

std::string ratio(double a, double b)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%.2f", b > 0 ? a / b : 0.0);
	return text;
}

} /* namespace */

int main(int argc, char **argv)
{
	if (argc != 3 || !std::getenv("TS_BOARD_VM")) {
		std::fprintf(stderr, "usage: TS_BOARD_VM=RUNDIR vm_bench PROGRAM BENCH_PEER\n");
		return 2;
	}
	Figures daemon, peer;
	if (!measure(argv[1], {}, true, daemon) ||
	    !measure(argv[2], { "serve", "lines" }, false, peer))
		return 1;
	std::printf("| figure (emulated board) | %s | bench_peer | ratio |\n", argv[1]);
	std::printf("|---|---|---|---|\n");
	std::printf("| get rate, %u bytes | %.0f /s | %.0f /s | %s |\n", kLen, daemon.getsPerSecond,
		    peer.getsPerSecond, ratio(daemon.getsPerSecond, peer.getsPerSecond).c_str());
	std::printf("| set rate, %u bytes | %.0f /s | %.0f /s | %s |\n", kLen, daemon.setsPerSecond,
		    peer.setsPerSecond, ratio(daemon.setsPerSecond, peer.setsPerSecond).c_str());
	std::printf("| raw download, 8 MiB | %.2f s (%.1f MB/s) | - | - |\n", daemon.rawSeconds,
		    daemon.rawSeconds > 0 ? kFrame / daemon.rawSeconds / 1e6 : 0.0);
	std::printf("| idle RSS | %zu KiB | %zu KiB | %s |\n", daemon.idleKiB, peer.idleKiB,
		    ratio(double(daemon.idleKiB), double(peer.idleKiB)).c_str());
	std::printf("| peak RSS, 8 MiB frames included | %zu KiB | - | - |\n", daemon.peakKiB);
	std::printf("| peak RSS without frames (the reference's work) | - | %zu KiB | - |\n",
		    peer.peakKiB);
	return 0;
}
