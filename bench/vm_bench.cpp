/* SPDX-License-Identifier: MIT */
/*
 * vm_bench: figures of a static program on the emulated board (TS_BOARD_VM),
 * each beside a bare C reference doing the same work in the same guest.
 *
 *   TS_BOARD_VM=RUNDIR vm_bench PROGRAM BENCH_PEER SEND_PEER [ROUNDS]
 *
 * The program and its references run side by side in the guest for the whole
 * run, and every round measures each of them once, one after the other, the
 * order turned round every second round, so that the host's load of the
 * moment falls on both alike. A figure is the median of the rounds with the
 * smallest and largest round beside it; a ratio is the median of the rounds'
 * own ratios (program against the reference measured next to it).
 *
 * - get and set rate: requests of 1024 bytes (awb, dataMode 21) one after
 *   another on one connection, each answered before the next; the reference
 *   is bench_peer serve (bench/bench_peer.c), which writes a console line per
 *   set as the daemon does;
 * - raw download of an 8 MiB frame (header sent to last byte received);
 *   the references are send_peer (bench/send_peer.c): the same
 *   8 MiB read from a frame file in the guest's /tmp and sent, and the bare
 *   transfer of 8 MiB from memory. The daemon's time also holds ordering
 *   the frame (the shell's control write, the driver writing the file);
 * - idle RSS (VmRSS after start-up and one request), against bench_peer's;
 *   peak RSS (VmHWM at the end) against the goal of the reply buffer (8 MiB)
 *   plus 512 KiB, with send_peer's (which holds one 8 MiB buffer) beside it.
 * Prints a Markdown table (scripts/vm/bench.sh puts it into bench/RESULTS-vm.md).
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/tuning_client.h"
#include "sim/board.h"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 200;
constexpr int kFrames = 2; /* downloads in one round's sample */
constexpr uint32_t kLen = 1024;
constexpr uint32_t kFrame = 8u << 20;
constexpr size_t kPeakGoalKiB = kFrame / 1024 + 512;
constexpr const char *kFramePath = "/tmp/bench-frame.raw";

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

/* One program in the guest with a client connected to it. */
struct Peer {
	sim::Board board;
	tc::Client client;
	uint16_t port = sim::freePort();

	bool start(const std::string &program, std::vector<std::string> args)
	{
		for (auto &a : args)
			if (a == "PORT")
				a = std::to_string(port);
		board.start(program, args);
		for (int i = 0; i < 3000; i++) {
			if (client.connect("127.0.0.1", port)) {
				client.setTimeout(60s);
				return true;
			}
			std::this_thread::sleep_for(10ms);
		}
		std::fprintf(stderr, "vm_bench: %s does not answer\n%s\n", program.c_str(),
			     board.out().c_str());
		return false;
	}
};

/* Seconds of one call of fn; a negative number when it failed. */
double seconds(const std::function<bool()> &fn)
{
	auto t0 = Clock::now();
	bool ok = fn();
	double s = std::chrono::duration<double>(Clock::now() - t0).count();
	return ok ? s : -1;
}

bool requests(const std::function<bool()> &one)
{
	for (int i = 0; i < kRequests; i++)
		if (!one())
			return false;
	return true;
}

bool frames(tc::Client &c)
{
	for (int i = 0; i < kFrames; i++)
		if (!c.file(tc::Raw, kFrame))
			return false;
	return true;
}

struct Series {
	std::vector<double> v;
	double median() const
	{
		std::vector<double> s = v;
		std::sort(s.begin(), s.end());
		size_t n = s.size();
		return n == 0 ? 0 : n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
	}
	double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
	double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

std::string number(double v, int decimals)
{
	char t[32];
	std::snprintf(t, sizeof(t), "%.*f", decimals, v);
	return t;
}

/* "209 /s (200-215)" of a series of request times. */
std::string rate(const Series &t)
{
	return number(kRequests / t.median(), 0) + " /s (" + number(kRequests / t.max(), 0) + "-" +
	       number(kRequests / t.min(), 0) + ")";
}

/* "1.87 s, 4.5 MB/s (1.80-1.95 s)" of a series of download times (per frame). */
std::string download(const Series &t)
{
	double m = t.median() / kFrames;
	return number(m, 2) + " s, " + number(kFrame / m / 1e6, 1) + " MB/s (" +
	       number(t.min() / kFrames, 2) + "-" + number(t.max() / kFrames, 2) + " s)";
}

/* The median of the rounds' ratios a[i] / b[i] with their range. */
std::string ratio(const Series &a, const Series &b)
{
	Series r;
	for (size_t i = 0; i < a.v.size() && i < b.v.size(); i++)
		r.v.push_back(b.v[i] > 0 ? a.v[i] / b.v[i] : 0);
	return number(r.median(), 2) + " (" + number(r.min(), 2) + "-" + number(r.max(), 2) + ")";
}

} /* namespace */

int main(int argc, char **argv)
{
	if (argc < 4 || argc > 5 || !std::getenv("TS_BOARD_VM")) {
		std::fprintf(stderr, "usage: TS_BOARD_VM=RUNDIR vm_bench PROGRAM BENCH_PEER "
				     "SEND_PEER [ROUNDS]\n");
		return 2;
	}
	const int rounds = argc == 5 ? std::atoi(argv[4]) : 15;
	const std::string size = std::to_string(kFrame);

	Peer daemon, peer, fromFile, bare;
	sim::RawFrameSettings raw;
	raw.frameSize = kFrame;
	raw.pieces = 1;
	raw.pieceDelay = 0ms;
	daemon.board.driver().setRaw(raw);
	daemon.board.writeFile(kFramePath, sim::rawPattern(raw, 0), 0644);
	if (!daemon.start(argv[1], { "127.0.0.1", "PORT" }) ||
	    !peer.start(argv[2], { "serve", "PORT", "lines" }) ||
	    !fromFile.start(argv[3], { kFramePath, "PORT", size }) ||
	    !bare.start(argv[3], { "-", "PORT", size }))
		return 1;
	std::vector<uint8_t> payload(kLen, 0x21);
	payload.back() = 21;
	if (!daemon.client.get(21, kLen) || !peer.client.get(21, kLen))
		return 1;
	const size_t idleKiB = statusField(daemon.board, "VmRSS");
	const size_t peerIdleKiB = statusField(peer.board, "VmRSS");

	Series get[2], set[2], file[3];
	for (int r = 0; r < rounds; r++) {
		std::fprintf(stderr, "vm_bench: round %d of %d\n", r + 1, rounds);
		for (int k = 0; k < 2; k++) {
			int who = (k + r) % 2; /* 0 the program, 1 bench_peer */
			tc::Client &c = who ? peer.client : daemon.client;
			get[who].v.push_back(seconds(
				[&] { return requests([&] { return bool(c.get(21, kLen)); }); }));
			set[who].v.push_back(seconds([&] {
				return requests([&] { return c.set(21, payload) == tc::Accepted; });
			}));
		}
		Peer *order[3] = { &daemon, &fromFile, &bare };
		for (int k = 0; k < 3; k++) {
			int who = r % 2 ? 2 - k : k;
			file[who].v.push_back(seconds([&] { return frames(order[who]->client); }));
		}
		for (const Series *s :
		     { &get[0], &get[1], &set[0], &set[1], &file[0], &file[1], &file[2] })
			if (s->v.back() < 0) {
				std::fprintf(stderr, "vm_bench: a request failed in round %d\n",
					     r + 1);
				return 1;
			}
	}
	const size_t peakKiB = statusField(daemon.board, "VmHWM");
	const size_t sendPeakKiB = statusField(fromFile.board, "VmHWM");

	std::printf("%d rounds; each round: %d gets, %d sets, %d raw downloads of each.\n\n",
		    rounds, kRequests, kRequests, kFrames);
	std::printf("| figure (emulated board) | %s | reference | ratio |\n", argv[1]);
	std::printf("|---|---|---|---|\n");
	/* Rates: the reference's time over the program's (above 1: the program is faster). */
	std::printf("| get rate, %u bytes | %s | bench_peer %s | %s |\n", kLen,
		    rate(get[0]).c_str(), rate(get[1]).c_str(), ratio(get[1], get[0]).c_str());
	std::printf("| set rate, %u bytes | %s | bench_peer %s | %s |\n", kLen,
		    rate(set[0]).c_str(), rate(set[1]).c_str(), ratio(set[1], set[0]).c_str());
	std::printf("| raw download, 8 MiB | %s | read from a frame file and sent: %s | %s |\n",
		    download(file[0]).c_str(), download(file[1]).c_str(),
		    ratio(file[1], file[0]).c_str());
	std::printf("| raw download, 8 MiB | (as above) | bare transfer from memory: %s | %s |\n",
		    download(file[2]).c_str(), ratio(file[2], file[0]).c_str());
	std::printf("| idle RSS | %zu KiB | bench_peer %zu KiB | %.2f |\n", idleKiB, peerIdleKiB,
		    peerIdleKiB ? double(idleKiB) / double(peerIdleKiB) : 0.0);
	std::printf("| peak RSS, after the downloads | %zu KiB | goal %zu KiB (reply buffer + 512 "
		    "KiB): %s; send_peer %zu KiB | %.2f of the goal |\n",
		    peakKiB, kPeakGoalKiB, peakKiB <= kPeakGoalKiB ? "met" : "MISSED", sendPeakKiB,
		    double(peakKiB) / double(kPeakGoalKiB));
	daemon.client.close();
	daemon.board.stop(SIGINT, 10s);
	return 0;
}
