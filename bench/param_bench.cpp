/* SPDX-License-Identifier: MIT */
/*
 * Get and set of 1 KiB module parameters (blc: dataMode 1, parId 1), in
 * requests per second, against bench_peer (see bench_peer.c) serving the
 * same requests on a board of its own: a bare TCP ping-pong of the same sizes
 * plus one forwarded driver round trip. Daemon and reference are sampled in
 * alternation over the same kind of connection.
 *
 * The driver round trip is what the simulated board adds to every ioctl: the
 * preload library sends the 20496-byte block over a Unix socket to the
 * simulator, which records the call and answers with the block. bench_peer
 * times it alone too. On the board the ioctl is a system call into the ISP
 * driver instead.
 */
#include <cstdio>
#include <sstream>

#include "bench/bench.h"
#include "bench/board_daemon.h"

namespace bench
{

namespace
{

constexpr uint32_t blcMode = 1;
constexpr int blcParId = 1;
constexpr uint32_t size = 1024;
const auto peerTimeout = std::chrono::seconds(60);

struct RoundTrips {
	double read = 0, write = 0; /* seconds per forwarded module read / write */
};

/* The forwarded ioctls alone, medians of bench_peer's rounds. */
RoundTrips ioctlRoundTrips(const Settings &s)
{
	sim::Board board;
	board.start(BENCH_PEER, { "ioctl", std::to_string(s.repeats), std::to_string(s.requests) });
	if (!board.waitForOut("bench_peer done", peerTimeout))
		die("bench_peer did not finish:\n" + board.out());
	if (board.out().find("done, 0 failed") == std::string::npos)
		die("bench_peer: ioctls failed:\n" + board.out());
	std::vector<double> reads, writes;
	std::istringstream lines(board.out());
	for (std::string line; std::getline(lines, line);) {
		char command[8];
		int round;
		double value;
		if (std::sscanf(line.c_str(), "ioctl %7s %d: %lf us", command, &round, &value) != 3)
			continue;
		(std::string(command) == "read" ? reads : writes).push_back(value * 1e-6);
	}
	return { median(reads), median(writes) };
}

/* bench_peer serving on a board of its own. */
class Peer
{
public:
	explicit Peer(const std::vector<uint8_t> &module, bool lines)
	{
		board_.driver().setModule(blcParId, module);
		const uint16_t port = sim::freePort();
		std::vector<std::string> args = { "serve", std::to_string(port) };
		if (lines)
			args.push_back("lines");
		board_.start(BENCH_PEER, args);
		if (!board_.waitForOut("bench_peer listening", peerTimeout))
			die("bench_peer does not listen:\n" + board_.out());
		if (!client_.connect("127.0.0.1", port))
			die("cannot connect to bench_peer: " + client_.error());
		auto first = client_.get(blcMode, size);
		if (!first || *first != module)
			die("get: bench_peer's reply is not the driver's module");
	}

	tc::Client &client() { return client_; }
	sim::Driver &driver() { return board_.driver(); }

private:
	sim::Board board_;
	tc::Client client_;
};

struct Exchange {
	const char *figure;
	std::function<bool(tc::Client &)> request;
	double ioctl; /* the driver round trip of one request */
	bool line;    /* the daemon writes a console line for each */
};

} /* namespace */

void runParams(const Settings &s, Report &r)
{
	progress("get and set round trips");
	const RoundTrips ioctl = ioctlRoundTrips(s);

	std::vector<uint8_t> module(size);
	for (size_t i = 0; i < module.size(); i++)
		module[i] = uint8_t(i * 7 + 3);
	std::vector<uint8_t> payload = module;
	payload.back() = uint8_t(blcMode);

	BoardDaemon d;
	if (!d.start(s.binary))
		die("the daemon did not start");
	d.driver().setModule(blcParId, module);
	tc::Client client = d.connect();
	auto first = client.get(blcMode, size);
	if (!first || *first != module)
		die("get: the reply is not the driver's module");

	Peer peer(module, false), peerWithLines(module, true);

	const Exchange exchanges[] = {
		{ "get 1 KiB", [&](tc::Client &c) { return bool(c.get(blcMode, size)); },
		  ioctl.read, false },
		{ "set 1 KiB",
		  [&](tc::Client &c) { return c.set(blcMode, payload) == tc::Accepted; },
		  ioctl.write, true },
	};
	for (const Exchange &ex : exchanges) {
		auto sample = [&](tc::Client &c) {
			return timeIt([&] {
				       for (unsigned i = 0; i < s.requests; i++)
					       if (!ex.request(c))
						       die(std::string(ex.figure) +
							   " failed: " + c.error());
			       }) /
			       s.requests;
		};
		/* Rotate which goes first, so that none gains from the order. */
		std::vector<double> daemon, reference, withLines;
		const std::function<void()> samplers[] = {
			[&] { daemon.push_back(sample(client)); },
			[&] { reference.push_back(sample(peer.client())); },
			[&] {
				if (ex.line)
					withLines.push_back(sample(peerWithLines.client()));
			},
		};
		for (unsigned i = 0; i < s.repeats; i++) {
			for (unsigned k = 0; k < 3; k++)
				samplers[(i + k) % 3]();
			d.driver().clearIoctls();
			peer.driver().clearIoctls();
			peerWithLines.driver().clearIoctls();
		}
		const double td = median(daemon), tr = median(reference);
		const double ratio = tr / td;
		std::string limit = "the forwarded ioctl, about " + us(ex.ioctl) + " of the " +
				    us(td) + " a request takes";
		std::string note = std::string(ex.figure) + ": daemon " + us(td) +
				   " per request, reference (ping-pong + forwarded ioctl) " +
				   us(tr);
		if (ex.line) {
			const double tl = median(withLines);
			limit += "; the console line of each set, about " + us(tl - tr);
			note += ", reference writing the daemon's console line too " + us(tl) +
				" (ratio " + fixed(tl / td, 2) + ")";
		}
		r.rows.push_back({ ex.figure, fixed(1 / td, 0) + " req/s",
				   fixed(1 / tr, 0) + " req/s", fixed(ratio, 2), ">= 0.8",
				   verdict(ratio >= 0.8), limit });
		r.notes.push_back(note + "; medians of " + std::to_string(s.repeats) + " runs of " +
				  std::to_string(s.requests) + " requests each.");
	}
	r.rows.push_back({ "forwarded ioctl, module read / write",
			   us(ioctl.read) + " / " + us(ioctl.write), "-", "-", "-", "-",
			   "preload library -> Unix socket -> simulator (records the call) and "
			   "back" });
}

} /* namespace bench */
