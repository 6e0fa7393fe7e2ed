/* SPDX-License-Identifier: MIT */
/*
 * The calibration loop of tuning-cli on the simulated board (chart scene,
 * 1920 x 1080, the writers in one piece with no delay): the time of
 * 'calibrate all --apply' from the untuned stores, with the dark and flat
 * frames from files saved before, and of each step run alone in its order
 * (black on the dark scene, lsc on the flat one, then wb, ccm, gamma and
 * verify on the chart), each a run of the tool. Beside them the bare
 * captures the loop needs: a raw download (a kept frame) and an NV12
 * capture after a set (rendered anew), in this process. The stores are put
 * back to untuned before each run, so every run does the whole work. And
 * the time to find the chart (client/calib/chart_find.h) in the raw and the NV12
 * frame, in this process, against the bare capture of each.
 */
#include <cstdlib>
#include <unistd.h>

#include "bench/bench.h"
#include "bench/board_daemon.h"
#include "client/calib/chart_find.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"

namespace bench
{

namespace
{

constexpr unsigned kW = 1920, kH = 1080;
constexpr unsigned kMaxRuns = 5; /* a loop takes seconds */

struct Store {
	const char *name;
	int id;
};
constexpr Store kStores[] = { { "blc", VPIX_ID_BLC },
			      { "lsc", VPIX_ID_LSC },
			      { "awb", VPIX_ID_AWB },
			      { "ccm", VPIX_ID_CCM },
			      { "gamma", VPIX_ID_GAMMA } };

class Loop
{
public:
	Loop(BoardDaemon &d, const std::string &dir) : d_(d), dir_(dir)
	{
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		chart_ = std::to_string(l.chart.x) + "," + std::to_string(l.chart.y) + "," +
			 std::to_string(l.chart.x + l.chart.w) + "," +
			 std::to_string(l.chart.y + l.chart.h);
	}

	void scene(sim::SceneKind kind)
	{
		sim::SceneSettings s = d_.driver().scene();
		s.kind = kind;
		d_.driver().setScene(s);
	}

	std::vector<uint8_t> capture(uint32_t mode, uint32_t size)
	{
		auto reply = client().file(mode, size);
		if (!reply)
			die("capture failed: " + client().error());
		return *reply;
	}

	void untuned()
	{
		for (const Store &store : kStores) {
			const tc::Module m = *tc::findModule(store.name);
			std::vector<uint8_t> block = sim::defaultModule(store.id);
			block.back() = uint8_t(m.setMode);
			if (client().set(m.setMode, block) != tc::Accepted)
				die(std::string("set of ") + store.name + " failed");
		}
	}

	/* Seconds of one run of tuning-cli with these arguments; dies when it fails. */
	double tool(const std::string &args)
	{
		const std::string command =
			"cd " + dir_ + " && TUNING_PROFILE= XDG_CONFIG_HOME=" + dir_ +
			" " BENCH_TUNING_CLI " --host 127.0.0.1:" + std::to_string(d_.port()) +
			" " + args + " >last.out 2>&1 </dev/null";
		client_.close(); /* the daemon serves one client at a time */
		int status = 0;
		const double t = timeIt([&] { status = std::system(command.c_str()); });
		if (status != 0)
			die("tuning-cli " + args + " failed (see " + dir_ + "/last.out)");
		return t;
	}

	const std::string &chart() const { return chart_; }

private:
	tc::Client &client()
	{
		if (!client_.connected()) {
			client_ = d_.connect();
			client_.setTimeout(std::chrono::seconds(20));
		}
		return client_;
	}

	BoardDaemon &d_;
	std::string dir_, chart_;
	tc::Client client_;
};

} /* namespace */

void runCalibration(const Settings &s, Report &r)
{
	progress("calibration loop");
	BoardDaemon d;
	if (!d.start(s.binary))
		die("the daemon did not start");
	sim::RawFrameSettings raw;
	raw.pieces = 1;
	raw.pieceDelay = std::chrono::milliseconds(0);
	d.driver().setRaw(raw);
	sim::Nv12Settings nv12;
	nv12.frameSize = kW * kH * 3 / 2;
	nv12.pieces = 1;
	nv12.pieceDelay = std::chrono::milliseconds(0);
	d.driver().setNv12(nv12);
	char dirTemplate[] = "/tmp/calibration-bench-XXXXXX";
	if (!mkdtemp(dirTemplate))
		die("no scratch directory");
	const std::string dir = dirTemplate;
	Loop loop(d, dir);
	const std::string geometry = " --chart " + loop.chart();

	loop.scene(sim::SceneKind::Dark);
	loop.tool("raw -o dark.raw");
	loop.scene(sim::SceneKind::Flat);
	loop.tool("raw -o flat.raw");
	loop.scene(sim::SceneKind::Chart);

	static const char *const names[] = { "black", "lsc", "wb", "ccm", "gamma", "verify" };
	/* The simulated chart is drawn from the published values: the loop's truth. */
	const std::string published = " --reference published";
	std::vector<double> all, rawBare, nv12Kept, nv12Set, steps[6], findRaw, findNv12;
	const unsigned runs = std::min(s.repeats, kMaxRuns);
	for (unsigned i = 0; i < runs; i++) {
		loop.untuned();
		loop.capture(tc::Nv12, nv12.frameSize); /* the untuned picture, kept */
		all.push_back(loop.tool("calibrate all --apply --dark-raw dark.raw --flat-raw "
					"flat.raw" +
					published + geometry));

		loop.untuned();
		loop.scene(sim::SceneKind::Dark);
		steps[0].push_back(loop.tool("calibrate black --apply"));
		loop.scene(sim::SceneKind::Flat);
		steps[1].push_back(loop.tool("calibrate lsc --apply"));
		loop.scene(sim::SceneKind::Chart);
		steps[2].push_back(loop.tool("calibrate wb --apply" + geometry));
		steps[3].push_back(loop.tool("calibrate ccm --apply" + published + geometry));
		steps[4].push_back(loop.tool("calibrate gamma --apply"));
		steps[5].push_back(loop.tool("verify" + published + geometry));

		std::vector<uint8_t> rawFrame, nv12Frame;
		rawBare.push_back(timeIt([&] { rawFrame = loop.capture(tc::Raw, raw.frameSize); }));
		nv12Kept.push_back(
			timeIt([&] { nv12Frame = loop.capture(tc::Nv12, nv12.frameSize); }));
		tc::ChartFind found[2];
		findRaw.push_back(timeIt([&] {
			found[0] = tc::findChartRaw(rawFrame, kW, kH, raw.bitDepth, "RGGB");
		}));
		findNv12.push_back(
			timeIt([&] { found[1] = tc::findChartNv12(nv12Frame, kW, kH); }));
		if (!found[0].found || !found[1].found)
			die("the chart was not found in the loop's frames");
		loop.untuned();
		nv12Set.push_back(timeIt([&] { loop.capture(tc::Nv12, nv12.frameSize); }));
	}
	const double tAll = median(all), tRaw = median(rawBare), tNv12 = median(nv12Set);
	const double tKept = median(nv12Kept), bare = tRaw + tKept + tNv12;
	r.rows.push_back({ "calibrate all --apply, 1920x1080, untuned to verified", ms(tAll),
			   ms(bare), fixed(bare / tAll, 2), "-", "-",
			   "reference: the loop's bare captures (the NV12 before, kept; the "
			   "chart's raw frame, kept; the NV12 after, rendered anew); the rest is "
			   "the tool's: the process, a dozen gets and sets, means and fits" });
	std::string split;
	double sum = 0;
	for (unsigned k = 0; k < 6; k++) {
		const double t = median(steps[k]);
		sum += t;
		split += std::string(k ? ", " : "") + names[k] + " " + ms(t);
	}
	r.rows.push_back({ "the six steps run alone, in turn", ms(sum), ms(tAll),
			   fixed(tAll / sum, 2), "-", "-",
			   "each step a run of the tool, with its own reads of the board" });
	r.rows.push_back({ "the chart found in a 1920x1080 raw frame", ms(median(findRaw)),
			   ms(tRaw), fixed(median(findRaw) / tRaw, 2), "-", "-",
			   "reference: the frame's bare raw download; binned 2x2, one pass over "
			   "its pixels and its uniform areas" });
	r.rows.push_back({ "the chart found in a 1920x1080 NV12 frame", ms(median(findNv12)),
			   ms(tKept), fixed(median(findNv12) / tKept, 2), "-", "-",
			   "reference: the frame's bare NV12 capture (kept)" });
	r.notes.push_back("calibration at 1920x1080 on the simulated board: calibrate all " +
			  ms(tAll) + "; alone: " + split + "; bare raw download " + ms(tRaw) +
			  ", NV12 capture kept " + ms(tKept) + ", after a set " + ms(tNv12) +
			  "; medians of " + std::to_string(runs) + ".");
	std::system(("rm -rf " + dir).c_str());
}

} /* namespace bench */
