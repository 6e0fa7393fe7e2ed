/* SPDX-License-Identifier: MIT */
/*
 * Raw frame downloads: 8 MiB as one frame and as two WDR frames of 4 MiB,
 * from the request's header to the reply's last byte, each against two
 * references of the reference server (see reference_server.h):
 * - the bare transfer: the same files read once and sent once;
 * - the ordered transfer: the frame ordered first as the daemon orders it
 *   (the same shell command on the board's control file, then a wait until
 *   the simulated writer is idle), then the bare transfer.
 *
 * The simulated writer produces the frame in one piece with no delay, so it
 * is ready as soon as the control write returns. The daemon's time still
 * includes ordering it: its shell command and, behind the control file, the
 * simulator's writing of the frame (the test pattern is made once and kept
 * while the frame settings stay the same, so a request copies and writes it).
 * The bare ratio carries that cost against the daemon; the ordered ratio
 * shows what the daemon itself adds. The notes split the order's cost into
 * the shell alone and the simulator's pattern.
 */
#include <cstdlib>
#include <filesystem>

#include "bench/bench.h"
#include "bench/board_daemon.h"
#include "bench/reference_server.h"

namespace bench
{

namespace
{

constexpr uint32_t MiB = 1024 * 1024;

struct FrameCase {
	const char *figure;
	bool wdr;
	uint32_t frameSize;
};

const FrameCase cases[] = {
	{ "raw 8 MiB, one frame", false, 8 * MiB },
	{ "raw 8 MiB, WDR 2 x 4 MiB", true, 4 * MiB },
};

void download(tc::Client &c, uint32_t optParam = 0)
{
	if (!c.file(tc::Raw, 8 * MiB, optParam))
		die("raw download failed: " + c.error());
}

/* The daemon's first reply must be the frames the simulator wrote. */
void checkReply(BoardDaemon &d, tc::Client &c, const FrameCase &fc)
{
	auto reply = c.file(tc::Raw, 8 * MiB);
	if (!reply)
		die("raw download failed: " + c.error());
	std::vector<uint8_t> expected = d.driver().lastRaw(0);
	if (fc.wdr) {
		auto second = d.driver().lastRaw(1);
		expected.insert(expected.end(), second.begin(), second.end());
	}
	if (*reply != expected)
		die(std::string(fc.figure) + ": the reply is not the simulated frame");
}

void run(const std::string &command)
{
	int status = std::system(command.c_str());
	(void)status;
}

} /* namespace */

void runFrames(const Settings &s, Report &r)
{
	progress("raw frame downloads");
	BoardDaemon d;
	if (!d.start(s.binary))
		die("the daemon did not start");
	tc::Client client = d.connect();
	client.setTimeout(std::chrono::seconds(20));

	const std::string order =
		"cd " + d.board().hostPath("/proc/qv/isp") + "; echo \"snapraw 0 1\" > isp-w02";
	auto orderFrame = [&] {
		run(order);
		d.driver().waitIdle(std::chrono::seconds(10));
	};
	ReferenceServer ref(d.board().hostPath("/tmp"), orderFrame);
	tc::Client refClient;
	if (!refClient.connect("127.0.0.1", ref.port()))
		die("cannot connect to the reference server");
	refClient.setTimeout(std::chrono::seconds(20));

	/* The same command line into a plain file: the shell's part of the order. */
	const std::string plainDir = d.board().hostPath("/tmp/plain");
	std::filesystem::create_directories(plainDir);
	const std::string shellOnly = "cd " + plainDir + "; echo \"snapraw 0 1\" > isp-w02";

	for (const FrameCase &fc : cases) {
		sim::RawFrameSettings raw;
		raw.frameSize = fc.frameSize;
		raw.pieces = 1;
		raw.pieceDelay = std::chrono::milliseconds(0);
		d.driver().setRaw(raw);
		d.setWdr(client, fc.wdr);
		checkReply(d, client, fc);

		const uint32_t frames = fc.wdr ? uint32_t(ReferenceServer::TwoFrames) : 0;
		std::vector<double> daemon, bare, ordered, shell, pattern;
		const std::function<void()> samplers[] = {
			[&] { daemon.push_back(timeIt([&] { download(client); })); },
			[&] { bare.push_back(timeIt([&] { download(refClient, frames); })); },
			[&] {
				ordered.push_back(timeIt([&] {
					download(refClient, frames | ReferenceServer::OrderFirst);
				}));
			},
		};
		for (unsigned i = 0; i < s.repeats; i++) {
			/* Rotate which goes first, so that none gains from the order. */
			for (unsigned k = 0; k < 3; k++)
				samplers[(i + k) % 3]();
			shell.push_back(timeIt([&] { run(shellOnly); }));
			pattern.push_back(timeIt([&] {
				for (unsigned k = 0; k < (fc.wdr ? 2u : 1u); k++)
					sim::rawPattern(raw, k);
			}));
		}
		const double td = median(daemon), tb = median(bare), to = median(ordered);
		const double orderCost = to - tb;
		r.rows.push_back({ std::string(fc.figure) + ", vs bare transfer", ms(td), ms(tb),
				   fixed(tb / td, 2), ">= 0.95", verdict(tb / td >= 0.95),
				   "ordering the frame (" + ms(orderCost) +
					   ": shell + simulated frame writing), which the bare "
					   "transfer does not pay" });
		r.rows.push_back({ std::string(fc.figure) + ", vs ordered transfer", ms(td), ms(to),
				   fixed(to / td, 2), ">= 0.95", verdict(to / td >= 0.95),
				   "the daemon's own work: wait, read, console lines, send" });
		r.notes.push_back(std::string(fc.figure) + ": daemon " + ms(td) +
				  ", bare transfer " + ms(tb) + ", ordered transfer " + ms(to) +
				  "; the order alone costs about " + ms(orderCost) +
				  ", of which the shell command into a plain file " +
				  ms(median(shell)) +
				  "; making the test pattern, which the simulator "
				  "does once and then keeps, would take " +
				  ms(median(pattern)) + "; medians of " +
				  std::to_string(s.repeats) + " downloads each.");
	}
}

} /* namespace bench */
