/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli characterise on the simulated board (flat scene, 1920 x 1080,
 * the writers in one piece with no delay, two darks saved before): the time
 * of one run of the tool, beside the bare captures it needs, made in this
 * process: as many ae sets and raw downloads as the run made captures, each
 * frame rendered anew: the scene's noise moves, each capture's its own, as
 * a real sensor's, so that the pairs differ and the run does its whole work.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "bench/bench.h"
#include "bench/board_daemon.h"
#include "common/vpix_abi.h"
#include "sim/isp/visp_layout.h"

namespace bench
{

namespace
{

constexpr unsigned kMaxRuns = 3; /* a run takes a second or more */

/* A change of the scene. */
void show(sim::Driver &driver, const std::function<void(sim::SceneSettings &)> &change)
{
	sim::SceneSettings s = driver.scene();
	change(s);
	driver.setScene(s);
}

} /* namespace */

void runCharacterise(const Settings &s, Report &r)
{
	progress("characterise: the sensor through the daemon");
	BoardDaemon d;
	if (!d.start(s.binary))
		die("the daemon did not start");
	sim::RawFrameSettings raw;
	raw.pieces = 1;
	raw.pieceDelay = std::chrono::milliseconds(0);
	d.driver().setRaw(raw);
	char dirTemplate[] = "/tmp/characterise-bench-XXXXXX";
	if (!mkdtemp(dirTemplate))
		die("no scratch directory");
	const std::string dir = dirTemplate;
	const std::string tool =
		"cd " + dir + " && TUNING_PROFILE= XDG_CONFIG_HOME=" + dir +
		" " BENCH_TUNING_CLI " --host 127.0.0.1:" + std::to_string(d.port()) + " ";
	/* Each capture's noise its own, as a real sensor's. */
	show(d.driver(), [](sim::SceneSettings &scene) {
		scene.kind = sim::SceneKind::Dark;
		scene.movingNoise = true;
	});
	for (const char *file : { "dark1.raw", "dark2.raw" })
		if (std::system((tool + "raw -o " + file + " >/dev/null 2>&1").c_str()) != 0)
			die("tuning-cli raw -o failed");
	show(d.driver(), [](sim::SceneSettings &scene) { scene.kind = sim::SceneKind::Flat; });

	std::vector<double> runs, bare;
	unsigned captures = 0;
	for (unsigned i = 0; i < std::min(s.repeats, kMaxRuns); i++) {
		int status = 0;
		runs.push_back(timeIt([&] {
			status = std::system((tool +
					      "characterise --dark-raw dark1.raw,dark2.raw --json "
					      ">run.json 2>run.err </dev/null")
						     .c_str());
		}));
		std::ifstream in(dir + "/run.json");
		std::stringstream text;
		text << in.rdbuf();
		const std::string json = text.str();
		const size_t at = json.find("\"captures\": ");
		if (status != 0 || at == std::string::npos)
			die("tuning-cli characterise failed (see " + dir + "/run.err)");
		captures = unsigned(std::atoi(json.c_str() + at + 12));

		/* The bare captures: an ae set and a raw download each, a new exposure each. */
		tc::Client client = d.connect();
		client.setTimeout(std::chrono::seconds(20));
		const tc::Module ae = *tc::findModule("ae");
		auto block = client.get(ae.getMode, VISP_AE_SIZE);
		if (!block)
			die("no ae block: " + client.error());
		bare.push_back(timeIt([&] {
			for (unsigned k = 0; k < captures; k++) {
				(*block)[VISP_AE_EXPOSURE] = uint8_t(k + 1); /* a new frame each */
				block->back() = uint8_t(ae.setMode);
				if (client.set(ae.setMode, *block) != tc::Accepted ||
				    !client.file(tc::Raw, raw.frameSize))
					die("a bare capture failed: " + client.error());
			}
		}));
	}
	const double t = median(runs), b = median(bare);
	r.rows.push_back({ "characterise, 1920x1080 raw, flat pairs to saturation + 2 saved darks",
			   ms(t), ms(b), fixed(b / t, 2), "-", "-",
			   "reference: as many ae sets and raw downloads (" +
				   std::to_string(captures) +
				   ") in this process; the rest is the tool's: the process, the "
				   "regions' copies, four characterisations of the centre half" });
	r.notes.push_back("characterise at 1920x1080 on the simulated board: " + ms(t) + " for " +
			  std::to_string(captures) + " captures, against " + ms(b) +
			  " for the bare sets and downloads; medians of " +
			  std::to_string(runs.size()) + ".");
	std::system(("rm -rf " + dir).c_str());
}

} /* namespace bench */
