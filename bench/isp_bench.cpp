/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP (sim/isp/): what a frame costs the simulator.
 *
 * - Rendering at 1920 x 1080 on the host: the chart through the sensor
 *   (raw: on one thread, the cost a sample, and in bands of rows on every
 *   core, as the simulated board renders), and the raw frame through the
 *   pipeline (NV12, on one thread and in bands of rows on every core) with
 *   the untuned stores and with every stage on, and in bands with the white
 *   balance by the light (awb mode 2 on a curve, six ccm and three lsc
 *   colour tables); each against the test pattern of the same frame, which
 *   the simulator made for every capture before frames were kept.
 * - Through the daemon on the simulated board (chart scene, 1920 x 1080, the
 *   writer in one piece with no delay): a set of the awb block followed by
 *   an NV12 capture, which must render the frame anew, against a bare NV12
 *   capture with nothing changed, which the driver serves from its kept
 *   frame. The first frame after the set shows it (checked once).
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "bench/bench.h"
#include "bench/board_daemon.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp_tuning.h"

namespace bench
{

namespace
{

constexpr unsigned kW = 1920, kH = 1080, kBits = 10;

/* The cores this process may run on: the renders' bands. */
unsigned coresToRunOn()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
		return unsigned(CPU_COUNT(&set));
	return std::max(1u, std::thread::hardware_concurrency());
}
constexpr uint32_t kAwbDataMode = 21, kAwbSize = 1024;

sim::ModuleStores everyStageOn(const sim::SceneSettings &scene)
{
	sim::ModuleStores st = sim::untunedStores();
	sim::perfectTuning(st, scene, kW, kH);
	const struct {
		int id;
		size_t at;
		int value;
	} fields[] = {
		{ VPIX_ID_DPC, VISP_DPC_ENABLE, 1 },
		{ VPIX_ID_SDNS, 0, 64 },
		{ VPIX_ID_DMSC, VISP_DMSC_METHOD, 1 },
		{ VPIX_ID_MDNS, 0, 64 },
		{ VPIX_ID_YDNS, 0, 64 },
		{ VPIX_ID_CDNS, 0, 64 },
		{ VPIX_ID_YSP, VISP_YSP_STRENGTH, 256 },
		{ VPIX_ID_BCSH, VISP_BCSH_SATURATION, 300 },
		{ VPIX_ID_BCSH, VISP_BCSH_HUE, 5 },
		{ VPIX_ID_BCSH, VISP_BCSH_CONTRAST, 280 },
	};
	for (auto &f : fields)
		sim::putLe16(st[f.id], f.at, f.value);
	return st;
}

/* The perfect tuning in awb mode 2: a curve of three points, every table in use. */
sim::ModuleStores byTheLight(const sim::SceneSettings &scene)
{
	sim::ModuleStores st = sim::untunedStores();
	sim::perfectTuning(st, scene, kW, kH);
	sim::curveWhiteBalance(st);
	return st;
}

void renderFigures(const Settings &s, Report &r)
{
	sim::SceneSettings scene;
	scene.kind = sim::SceneKind::Chart;
	const sim::ModuleStores untuned = sim::untunedStores(), busy = everyStageOn(scene);
	const sim::ModuleStores light = byTheLight(scene);
	visp_stores view = sim::storesView(untuned);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	sim::RawFrameSettings rawSettings;
	rawSettings.frameSize = kW * kH * 2;
	sim::Nv12Settings nv12Settings;
	nv12Settings.frameSize = kW * kH * 3 / 2;

	const std::vector<uint8_t> raw = sim::renderRaw(scene, kW, kH, kBits, shot);
	std::vector<double> tRaw, tBands, tPattern, tNv12, tNv12Bands, tBusy, tBusyBands, tLight,
		tNv12Pattern;
	for (unsigned i = 0; i < s.repeats; i++) {
		tRaw.push_back(timeIt([&] { sim::renderRaw(scene, kW, kH, kBits, shot, 1); }));
		tBands.push_back(timeIt([&] { sim::renderRaw(scene, kW, kH, kBits, shot); }));
		tPattern.push_back(timeIt([&] { sim::rawPattern(rawSettings, 0); }));
		tNv12.push_back(timeIt([&] {
			sim::renderNv12(raw, {}, scene, kW, kH, kBits, untuned, nullptr, 1);
		}));
		tNv12Bands.push_back(
			timeIt([&] { sim::renderNv12(raw, {}, scene, kW, kH, kBits, untuned); }));
		tBusy.push_back(timeIt(
			[&] { sim::renderNv12(raw, {}, scene, kW, kH, kBits, busy, nullptr, 1); }));
		tBusyBands.push_back(
			timeIt([&] { sim::renderNv12(raw, {}, scene, kW, kH, kBits, busy); }));
		tLight.push_back(
			timeIt([&] { sim::renderNv12(raw, {}, scene, kW, kH, kBits, light); }));
		tNv12Pattern.push_back(timeIt([&] { sim::nv12Pattern(nv12Settings); }));
	}
	const double raw_ = median(tRaw), bands = median(tBands), pat = median(tPattern);
	const double nv = median(tNv12), nvBands = median(tNv12Bands), npat = median(tNv12Pattern);
	const double bz = median(tBusy), bzBands = median(tBusyBands), lt = median(tLight);
	const std::string cores = std::to_string(coresToRunOn()) + " cores this process may run on";
	r.rows.push_back(
		{ "render raw 1920x1080, chart through the sensor, one thread", ms(raw_), ms(pat),
		  fixed(pat / raw_, 2), "-", "-",
		  fixed(raw_ * 1e9 / (double(kW) * kH), 2) +
			  " ns a sample: a scene row of responses, a product for the light, "
			  "the lens and the fixed pattern, one and a half random numbers; "
			  "reference: the "
			  "test pattern of the same frame" });
	r.rows.push_back(
		{ "render raw 1920x1080, bands of rows on every core", ms(bands), ms(pat),
		  fixed(pat / bands, 2), ">= 1", pat / bands >= 1 ? "met" : "MISSED",
		  "the frame in bands, one a core (" + cores + "), from one prepared frame" });
	r.rows.push_back({ "render NV12 1920x1080, untuned stores, one thread", ms(nv), ms(npat),
			   fixed(npat / nv, 2), "-", "-",
			   "blc, lsc + awb, bilinear demosaic, ccm, gamma, BT.601 (the filters "
			   "at strength 0 are skipped); reference: the colour bars" });
	r.rows.push_back({ "render NV12 1920x1080, untuned stores, bands of rows on every core",
			   ms(nvBands), ms(npat), fixed(npat / nvBands, 2), ">= 1",
			   npat / nvBands >= 1 ? "met" : "MISSED",
			   "the same frame in bands, one a core (" + cores +
				   "): " + fixed(nv / nvBands, 1) +
				   " times as fast as one thread; reference: the colour bars" });
	r.rows.push_back({ "render NV12 1920x1080, every stage on, one thread", ms(bz), ms(npat),
			   fixed(npat / bz, 2), "-", "-",
			   "adds dpc, sdns, gradient demosaic, mdns 5x5, ydns, cdns, ysp, bcsh" });
	r.rows.push_back({ "render NV12 1920x1080, every stage on, bands of rows on every core",
			   ms(bzBands), ms(npat), fixed(npat / bzBands, 2), "-", "-",
			   "nine phases with a barrier between them: " + fixed(bz / bzBands, 1) +
				   " times as fast as one thread; reference: the colour bars" });
	r.rows.push_back({ "render NV12 1920x1080, white balance by the light, bands", ms(lt),
			   ms(nvBands), fixed(nvBands / lt, 2), "-", "-",
			   "the perfect tuning in awb mode 2 (32 x 24 block statistics summed per "
			   "band, a curve of three points), six ccm and three lsc colour tables in "
			   "use; reference: untuned in bands" });
	r.notes.push_back("simulated ISP at 1920x1080 on the host (" + cores + "): raw " +
			  ms(raw_) + " on one thread, " + ms(bands) + " in bands; NV12 untuned " +
			  ms(nv) + " on one thread, " + ms(nvBands) + " in bands; every stage on " +
			  ms(bz) + " and " + ms(bzBands) + "; the white balance by the light " +
			  ms(lt) + " in bands (test patterns: " + ms(pat) + " raw, " + ms(npat) +
			  " NV12 colour bars); medians of " + std::to_string(s.repeats) +
			  " renders each.");
}

void daemonFigures(const Settings &s, Report &r)
{
	BoardDaemon d;
	if (!d.start(s.binary))
		die("the daemon did not start");
	sim::SceneSettings scene = d.driver().scene();
	scene.kind = sim::SceneKind::Chart;
	d.driver().setScene(scene);
	sim::Nv12Settings nv12;
	nv12.frameSize = kW * kH * 3 / 2;
	nv12.pieces = 1;
	nv12.pieceDelay = std::chrono::milliseconds(0);
	d.driver().setNv12(nv12);
	tc::Client client = d.connect();
	client.setTimeout(std::chrono::seconds(20));

	auto capture = [&] {
		auto reply = client.file(tc::Nv12, nv12.frameSize);
		if (!reply)
			die("NV12 capture failed: " + client.error());
		return *reply;
	};
	auto got = client.get(kAwbDataMode, kAwbSize);
	if (!got)
		die("awb get failed: " + client.error());
	std::vector<uint8_t> awb = *got;
	awb.back() = uint8_t(kAwbDataMode);
	unsigned toggle = 0;
	auto setAwb = [&] {
		/* Each set differs from the last: the red gain 1.5 or 1.6. */
		sim::putLe16(awb, VISP_AWB_GAIN, (toggle++ & 1) ? 1638 : 1536);
		if (client.set(kAwbDataMode, awb) != tc::Accepted)
			die("awb set failed: " + client.error());
	};

	std::vector<uint8_t> before = capture();
	setAwb();
	if (capture() == before)
		die("the NV12 frame after a set does not show it");

	std::vector<double> bare, setThenCapture, setAlone;
	for (unsigned i = 0; i < s.repeats; i++) {
		bare.push_back(timeIt([&] { capture(); }));
		setThenCapture.push_back(timeIt([&] {
			setAwb();
			capture();
		}));
		setAlone.push_back(timeIt([&] { setAwb(); }));
		capture(); /* the frame of the last set, so that the next bare one is kept */
	}
	const double tb = median(bare), ts = median(setThenCapture), ta = median(setAlone);
	r.rows.push_back(
		{ "set awb, then NV12 1920x1080 capture, vs bare capture", ms(ts), ms(tb),
		  fixed(tb / ts, 2), "-", "-",
		  "rendering the frame anew (raw kept: only the stores changed), which the "
		  "bare capture, served from the kept frame, does not pay" });
	r.notes.push_back("set to first NV12 frame showing it (1920x1080, chart): " + ms(ts) +
			  "; bare capture, nothing changed: " + ms(tb) + "; the set alone " +
			  ms(ta) + "; medians of " + std::to_string(s.repeats) + ".");
}

} /* namespace */

void runIsp(const Settings &s, Report &r)
{
	progress("simulated ISP");
	renderFigures(s, r);
	daemonFigures(s, r);
}

} /* namespace bench */
