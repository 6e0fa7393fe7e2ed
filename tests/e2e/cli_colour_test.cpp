/* SPDX-License-Identifier: MIT */
/*
 * The whole calibration on the simulated camera, from the untuned board to
 * the verified picture: dark and flat raw frames saved with 'raw -o', then
 * 'calibrate all --apply' on the chart. What the loop set is held against
 * the perfect tuning the sensor's truths give (sim/isp_tuning.h): the black
 * level within 1 code of the pedestal; the lsc grid within 2% and the awb
 * gains within 4% (the chart's greys are not spectrally flat). The picture is
 * checked twice: by the tool's own CIEDE2000 (within the camera's residual,
 * which no 3x3 matrix removes: the bounds beside the cases below), and
 * independently by the simulator's patch means and CIE76. Under a 6500 K
 * blackbody with the default pedestal and under 3000 K with another pedestal
 * per channel; frames are 320 x 240.
 *
 * The same loop with the scenes brought by --scene-cmd (at 4000 K, another
 * pedestal) instead of saved frames. Then the single steps' outputs and
 * refusals: verify's JSON and marked
 * picture, the flat-field check, the noise figures, and the command lines
 * that cannot work. And the chart moved, scaled and turned 8 degrees on the
 * board: found without --chart by calibrate wb and verify within 2 pixels of
 * its corners, and --chart's old corners refused.
 *
 * The bounds of the loop were measured against the chart's published
 * references, so those tests name them (--reference published); verify's
 * 3x3 limit is held against the simulator's truth with the measured ones.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "common/unique_fd.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/light.h"
#include "sim/spectral/limit/scene_limit.h"
#include "sim/spectral/palette.h"
#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 320, kH = 240;
/* The references the loop's bounds were measured against. */
const std::string kPublished = " --reference published";

class CliColour : public Cli
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		Cli::SetUp();
		smallFrames(driver(), kW, kH);
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		chart_ = " --chart " + std::to_string(l.chart.x) + "," + std::to_string(l.chart.y) +
			 "," + std::to_string(l.chart.x + l.chart.w) + "," +
			 std::to_string(l.chart.y + l.chart.h);
	}

	sim::SceneSettings scene(sim::SceneKind kind, unsigned kelvin, const uint16_t pedestal[4],
				 unsigned light = VISP_LIGHT_DEFAULT)
	{
		sim::SceneSettings s;
		s.kind = kind;
		s.palette = spectral::blackbodyPalette(kelvin);
		s.light = light;
		std::copy(pedestal, pedestal + 4, s.sensor.pedestal);
		driver().setScene(s);
		return s;
	}

	std::string geometry() const
	{
		return " --width " + std::to_string(kW) + " --height " + std::to_string(kH);
	}

	/* The modules the calibration sets, by name and store. */
	struct Store {
		const char *name;
		int id;
	};
	static constexpr Store kStores[] = { { "blc", VPIX_ID_BLC },
					     { "lsc", VPIX_ID_LSC },
					     { "awb", VPIX_ID_AWB },
					     { "ccm", VPIX_ID_CCM },
					     { "gamma", VPIX_ID_GAMMA } };

	std::vector<uint8_t> get(const Store &store)
	{
		tc::Client client = connect();
		auto got = client.get(tc::findModule(store.name)->getMode,
				      uint32_t(sim::defaultModule(store.id).size()));
		EXPECT_TRUE(got) << client.error();
		return got ? *got : std::vector<uint8_t>();
	}

	/* A store set to bytes (its last byte the trailer). */
	void set(const Store &store, std::vector<uint8_t> bytes)
	{
		tc::Client client = connect();
		const tc::Module m = *tc::findModule(store.name);
		bytes.back() = uint8_t(m.setMode);
		ASSERT_EQ(client.set(m.setMode, bytes), tc::Accepted) << client.error();
	}

	/*
	 * Every block a loop may set (blc, lsc, awb, ccm, gamma, ae), as the
	 * board holds it, but for the trailer's place (any set puts its dataMode there).
	 */
	std::vector<std::vector<uint8_t>> blocks()
	{
		std::vector<std::vector<uint8_t>> all;
		for (const Store &store : kStores)
			all.push_back(get(store));
		all.push_back(get({ "ae", VPIX_ID_AE }));
		for (auto &block : all)
			if (!block.empty())
				block.pop_back();
		return all;
	}

	/* The untuned board: every store the loop sets as the driver started. */
	void untune()
	{
		for (const Store &store : kStores)
			set(store, sim::defaultModule(store.id));
		set({ "ae", VPIX_ID_AE }, sim::defaultModule(VPIX_ID_AE));
	}

	/*
	 * The tool run with --scene-cmd ./scene.sh: the script tells this test
	 * which scene to show (a FIFO), waits for the answer (another), and the
	 * test sets the scene on the board (at kelvin, pedestal, light; staged,
	 * given, then sees the line asked for). The scenes asked for (the
	 * script's arguments) go into asked; the tool's exit status.
	 */
	int runWithScenes(const std::string &args, unsigned kelvin, const uint16_t pedestal[4],
			  unsigned light, std::vector<std::string> &asked,
			  const std::function<void(const std::string &)> &staged = {})
	{
		const std::string ask = path("scene.fifo"), done = path("done.fifo");
		unlink(ask.c_str());
		unlink(done.c_str());
		EXPECT_EQ(mkfifo(ask.c_str(), 0600), 0);
		EXPECT_EQ(mkfifo(done.c_str(), 0600), 0);
		std::ofstream(path("scene.sh"))
			<< "#!/bin/sh\necho \"$*\" > scene.fifo\nread a < done.fifo\n";
		EXPECT_EQ(chmod(path("scene.sh").c_str(), 0700), 0);
		/*
		 * The answer waits for the script to open done.fifo, but not for ever:
		 * a non-blocking open finds no reader (ENXIO) until the script is at
		 * its read, and a tuning-cli that gave up leaves none, so the test
		 * fails instead of hanging.
		 */
		auto answer = [&done] {
			using namespace std::chrono_literals;
			const auto until = std::chrono::steady_clock::now() + 30s;
			for (;;) {
				UniqueFd fd(open(done.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
				if (fd.isValid())
					return write(fd.get(), "ok\n", 3) == 3;
				if (errno != ENXIO || std::chrono::steady_clock::now() > until)
					return false;
				std::this_thread::sleep_for(10ms);
			}
		};
		bool answered = true;
		std::thread stage([&] {
			for (;;) {
				std::string line;
				std::ifstream in(ask);
				std::getline(in, line);
				if (line == "stop")
					return;
				asked.push_back(line);
				/* The scene is the last word ("dark", or "light 1 dark"). */
				const std::string word = line.substr(line.rfind(' ') + 1);
				scene(word == "dark"   ? sim::SceneKind::Dark
				      : word == "flat" ? sim::SceneKind::Flat
						       : sim::SceneKind::Chart,
				      kelvin, pedestal, light);
				if (staged)
					staged(line);
				answered = answered && answer(); /* one wait, then no more */
			}
		});
		const int status = run(args + " --scene-cmd ./scene.sh </dev/null");
		std::ofstream(ask) << "stop\n";
		stage.join();
		EXPECT_TRUE(answered) << "the scene script stopped reading done.fifo";
		return status;
	}

	std::vector<uint8_t> nv12()
	{
		tc::Client client = connect();
		auto got = client.file(tc::Nv12, kW * kH * 3 / 2);
		EXPECT_TRUE(got) << client.error();
		return got ? *got : std::vector<uint8_t>();
	}

	/* The numbers after prefix in the output. */
	std::vector<double> numbers(const std::string &prefix, size_t count)
	{
		std::vector<double> out;
		size_t at = output_.find(prefix);
		if (at == std::string::npos)
			return out;
		std::string rest = output_.substr(at + prefix.size());
		std::replace_if(
			rest.begin(), rest.end(),
			[](char ch) {
				return !(std::isdigit(uint8_t(ch)) || ch == '.' || ch == '-');
			},
			' ');
		std::istringstream in(rest);
		for (double v; out.size() < count && in >> v;)
			out.push_back(v);
		return out;
	}

	static int le16(const std::vector<uint8_t> &b, size_t at)
	{
		return at + 2 <= b.size() ? int(b[at] | b[at + 1] << 8) : -1;
	}

	/* The largest relative difference of n 16-bit codes from at on. */
	static double worst(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
			    size_t at, size_t n)
	{
		double w = 0;
		for (size_t i = 0; i < n; i++) {
			const double t = le16(want, at + 2 * i);
			w = std::max(w, std::fabs(le16(got, at + 2 * i) - t) / t);
		}
		return w;
	}

	std::string chart_;
};

TEST_F(CliColour, TheWholeLoopTunesTheUntunedBoard)
{
	/*
	 * The camera's residual bounds the verified figures: measured mean / max
	 * dE2000 1.33 / 3.19 at 6500 K, 2.33 / 6.85 at 3000 K (against the
	 * published references), the simulator's dE76 of its patch means below 3
	 * and 4.28.
	 */
	const struct {
		unsigned kelvin;
		uint16_t pedestal[4];
		double mean, max, cie76;
	} cases[] = { { 6500, { 64, 64, 64, 64 }, 1.6, 4.0, 3.0 },
		      { 3000, { 48, 40, 44, 56 }, 2.6, 7.5, 4.8 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.kelvin) + " K");
		/* The untuned board: every store as the driver started. */
		for (const Store &store : kStores)
			set(store, sim::defaultModule(store.id));
		scene(sim::SceneKind::Dark, c.kelvin, c.pedestal);
		ASSERT_EQ(run("raw -o dark.raw" + geometry()), 0) << said();
		scene(sim::SceneKind::Flat, c.kelvin, c.pedestal);
		ASSERT_EQ(run("raw -o flat.raw" + geometry()), 0) << said();
		const sim::SceneSettings s = scene(sim::SceneKind::Chart, c.kelvin, c.pedestal);

		ASSERT_EQ(run("calibrate all --apply --dark-raw dark.raw --flat-raw flat.raw" +
			      kPublished + chart_ + geometry()),
			  0)
			<< said();
		sim::ModuleStores perfect = sim::untunedStores();
		sim::perfectTuning(perfect, s, kW, kH);
		const auto blc = get(kStores[0]);
		for (int k = 0; k < 4; k++)
			EXPECT_NEAR(le16(blc, VISP_BLC_LEVEL + 2 * size_t(k)), c.pedestal[k], 1)
				<< "blc " << k;
		EXPECT_LT(worst(get(kStores[1]), perfect[VPIX_ID_LSC], VISP_LSC_GAIN,
				4 * VISP_LSC_ROWS * VISP_LSC_COLS),
			  0.02);
		/* From the chart's greys, which are not spectrally flat: 3.5% at most measured. */
		EXPECT_LT(worst(get(kStores[2]), perfect[VPIX_ID_AWB], VISP_AWB_GAIN, 4), 0.04);

		auto dE = numbers("verified dE2000:", 4);
		ASSERT_EQ(dE.size(), 4u) << output_;
		EXPECT_LE(dE[0], c.mean) << output_;
		EXPECT_LE(dE[1], c.max) << output_;
		EXPECT_GT(dE[2], 10.0) << "the untuned picture\n" << output_;
		/* The simulator's own measure of the picture: CIE76 of its patch means. */
		auto means = sim::patchMeans(nv12(), kW, kH);
		double sum = 0;
		for (unsigned p = 0; p < VISP_PATCHES; p++)
			sum += sim::deltaE(means[p], sim::referenceSrgb(p));
		EXPECT_LT(sum / VISP_PATCHES, c.cie76);
	}
}

TEST_F(CliColour, SceneCommandBringsEachSceneInTurn)
{
	const uint16_t pedestal[4] = { 56, 60, 60, 52 };
	scene(sim::SceneKind::Chart, 4000, pedestal);
	std::vector<std::string> asked;
	const int status = runWithScenes("calibrate all --apply" + kPublished + chart_ + geometry(),
					 4000, pedestal, VISP_LIGHT_DEFAULT, asked);
	ASSERT_EQ(status, 0) << said();
	EXPECT_EQ(asked, (std::vector<std::string>{ "dark", "flat", "chart" }));
	auto dE = numbers("verified dE2000:", 2);
	ASSERT_EQ(dE.size(), 2u) << output_;
	/* The camera's residual at 4000 K: 1.82 / 5.12 measured. */
	EXPECT_LE(dE[0], 2.1) << output_;
	EXPECT_LE(dE[1], 5.6) << output_;
	EXPECT_NE(output_.find("pass (mean dE2000"), std::string::npos) << output_;
}

/*
 * A loop that fails leaves every block it may set byte for byte as it was:
 * a flat frame given as the dark one (refused before anything is set), and
 * a verdict that fails after every step was set (all put back).
 */
TEST_F(CliColour, AFailedLoopLeavesTheBoardAsItWas)
{
	const uint16_t pedestal[4] = { 50, 58, 61, 47 };
	untune();
	scene(sim::SceneKind::Dark, 2800, pedestal);
	ASSERT_EQ(run("raw -o dark.raw" + geometry()), 0) << said();
	scene(sim::SceneKind::Flat, 2800, pedestal);
	ASSERT_EQ(run("raw -o flat.raw" + geometry()), 0) << said();
	scene(sim::SceneKind::Chart, 2800, pedestal);
	const auto before = blocks();
	const struct {
		const char *options, *says, *board;
	} cases[] = {
		{ " --dark-raw flat.raw --flat-raw flat.raw",
		  "calibrate all: step black failed: the dark frame is not dark: r has mean",
		  "; nothing was set\n" },
		{ " --dark-raw dark.raw --flat-raw flat.raw --max-mean 0.05",
		  "calibrate all: step verify failed: the verdict is fail: mean dE2000",
		  "; the board is as it was (5 blocks put back)\n" }, /* ae was not set */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.options);
		EXPECT_EQ(run("calibrate all --apply" + std::string(c.options) + kPublished +
			      chart_ + geometry()),
			  1)
			<< said();
		EXPECT_NE(error_.find(c.says), std::string::npos) << said();
		EXPECT_NE(error_.find(c.board), std::string::npos) << said();
		EXPECT_TRUE(blocks() == before) << "a block changed\n" << said();
	}
}

/*
 * The loop fixes its own exposure: at 2000 K the flat field clips and is
 * taken again at half the exposure (the loop then goes on, but no matrix
 * brings the camera within the verdict's bounds at so warm a light, and the
 * board is put back, every block it set); at 2700 K with a quarter of the
 * light the chart is too dim for the gains, and the exposure is raised until
 * they fit.
 */
TEST_F(CliColour, TheLoopFixesItsExposure)
{
	const uint16_t pedestal[4] = { 50, 58, 61, 47 };
	untune();
	scene(sim::SceneKind::Chart, 2000, pedestal);
	auto before = blocks();
	std::vector<std::string> asked;
	EXPECT_EQ(runWithScenes("calibrate all --apply" + kPublished + chart_ + geometry(), 2000,
				pedestal, VISP_LIGHT_DEFAULT, asked),
		  1)
		<< said();
	EXPECT_NE(output_.find("ae exposure: 10000 -> 5000 (the flat field reaches full "
			       "scale)\nae: status 2: accepted\n== lsc"),
		  std::string::npos)
		<< said();
	EXPECT_NE(error_.find("step verify failed: the verdict is fail"), std::string::npos)
		<< said();
	/* The exposure and the five tuned blocks had been set when the verdict failed. */
	EXPECT_NE(error_.find("the board is as it was (6 blocks put back)"), std::string::npos)
		<< said();
	EXPECT_TRUE(blocks() == before) << "a block changed\n" << said();

	scene(sim::SceneKind::Chart, 2700, pedestal, 250);
	asked.clear();
	ASSERT_EQ(runWithScenes("calibrate all --apply" + kPublished + chart_ + geometry(), 2700,
				pedestal, 250, asked),
		  0)
		<< said();
	/* Under the step that needed it: the chart's exposure under wb. */
	EXPECT_NE(output_.find("== wb\nae exposure: 10000 -> "), std::string::npos) << output_;
	EXPECT_NE(output_.find("(the chart is too dim for the white-balance gains)"),
		  std::string::npos)
		<< output_;
	EXPECT_NE(output_.find("\npass (mean dE2000"), std::string::npos) << output_;
	const auto ae = get({ "ae", VPIX_ID_AE });
	const uint32_t exposure = uint32_t(le16(ae, VISP_AE_EXPOSURE)) |
				  uint32_t(le16(ae, VISP_AE_EXPOSURE + 2)) << 16;
	EXPECT_GT(exposure, 30000u) << "a quarter of the light wants about four times the exposure";
}

/*
 * The board failing every call once the loop has changed the exposure (at
 * 2000 K the flat field clips): only ae was set, so only ae is put back and
 * named; the blocks kept but never set are not blamed.
 */
TEST_F(CliColour, AFailedPutBackNamesOnlyTheBlocksThatWereSet)
{
	if (target().vm)
		GTEST_SKIP() << "the emulated board's driver cannot fail every call";
	const uint16_t pedestal[4] = { 50, 58, 61, 47 };
	untune();
	scene(sim::SceneKind::Chart, 2000, pedestal);
	std::vector<std::string> asked;
	EXPECT_EQ(runWithScenes("calibrate all --apply" + kPublished + chart_ + geometry(), 2000,
				pedestal, VISP_LIGHT_DEFAULT, asked,
				[this](const std::string &word) {
					if (word == "chart")
						driver().setFailAll(true);
				}),
		  1)
		<< said();
	driver().setFailAll(false);
	EXPECT_NE(output_.find("ae: status 2: accepted"), std::string::npos) << said();
	const size_t at = error_.find("the board is NOT as it was: not put back as it was: ae (");
	ASSERT_NE(at, std::string::npos) << said();
	for (const char *unset : { "blc", "lsc", "awb", "ccm", "gamma" })
		EXPECT_EQ(error_.find(unset, at), std::string::npos) << unset << "\n" << said();
}

/* A step that sets two modules and whose second set fails puts the first back. */
TEST_F(CliColour, AStepWhoseSecondSetFailsPutsTheFirstBack)
{
	if (target().vm)
		GTEST_SKIP() << "the emulated board's driver cannot fail one module's writes";
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	sim::SceneSettings s = scene(sim::SceneKind::Chart, 5000, pedestal);
	sim::ModuleStores perfect = sim::untunedStores();
	sim::perfectTuning(perfect, s, kW, kH);
	for (int k = 0; k < 3; k++) /* blc, lsc, awb */
		set(kStores[k], perfect[size_t(kStores[k].id)]);
	const auto before = blocks();
	driver().setFailWrites(VPIX_ID_AWB, true);
	EXPECT_EQ(run("calibrate ccm --apply" + kPublished + chart_ + geometry()), 1) << said();
	driver().setFailWrites(VPIX_ID_AWB, false);
	EXPECT_NE(output_.find("ccm: status 2"), std::string::npos) << said();
	EXPECT_NE(error_.find("calibrate ccm: the awb set was answered status"), std::string::npos)
		<< said();
	EXPECT_NE(error_.find("the board is as it was (2 blocks put back)"), std::string::npos)
		<< said();
	const auto after = blocks();
	for (size_t i = 0; i < after.size(); i++)
		EXPECT_TRUE(after[i] == before[i]) << "block " << i << " changed\n" << said();
}

TEST_F(CliColour, SingleStepsReportAndVerify)
{
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	sim::SceneSettings s = scene(sim::SceneKind::Chart, 5000, pedestal);
	/* The board tuned but for its colour: the ccm step alone must find the colour. */
	sim::ModuleStores perfect = sim::untunedStores();
	sim::perfectTuning(perfect, s, kW, kH);
	for (int k = 0; k < 3; k++) /* blc, lsc, awb */
		set(kStores[k], perfect[size_t(kStores[k].id)]);
	/* The board on grey-world white balance: the calibrated gains must take it to manual. */
	auto awb = perfect[VPIX_ID_AWB];
	sim::putLe16(awb, VISP_AWB_MODE, 1);
	set(kStores[2], awb);
	ASSERT_EQ(run("calibrate gamma --apply"), 0) << said();
	/* The verdict: over the profile's bounds it fails (exit 1), within looser ones it passes.
	 */
	ASSERT_EQ(run("verify --json" + kPublished + chart_ + geometry()), 1) << said();
	EXPECT_EQ(error_.rfind("fail: mean dE2000 ", 0), 0u) << said();
	auto before = numbers("\"mean_de2000\":", 1);
	/* Found without --chart: stdout holds the JSON alone, its verdict in it. */
	ASSERT_EQ(run("verify --json" + kPublished + geometry()), 1) << said();
	EXPECT_NE(error_.find("the chart found at "), std::string::npos) << said();
	const auto json = nlohmann::json::parse(output_, nullptr, false);
	ASSERT_FALSE(json.is_discarded()) << output_;
	EXPECT_EQ(json.value("verdict", ""), "fail") << output_;
	ASSERT_TRUE(json["bounds"].contains("mean_de2000")) << output_;
	ASSERT_FALSE(json["failed"].empty()) << output_;
	EXPECT_EQ(json["failed"][0].value("figure", ""), "mean_de2000") << output_;
	EXPECT_GT(json["failed"][0].value("value", 0.0), json["bounds"].value("mean_de2000", 0.0));
	ASSERT_EQ(run("verify --max-mean 20 --max 30 --max-grey-chroma 0" + kPublished + chart_ +
		      geometry()),
		  0)
		<< said();
	EXPECT_NE(output_.find("\npass (mean dE2000 "), std::string::npos) << output_;
	ASSERT_EQ(run("calibrate ccm --apply" + kPublished + chart_ + geometry()), 0) << said();
	for (const char *line :
	     { "row sum 1.0000", "predicted dE2000: mean", "ccm: status 2", "awb: status 2" })
		EXPECT_NE(output_.find(line), std::string::npos) << line << "\n" << output_;
	EXPECT_EQ(le16(get(kStores[2]), VISP_AWB_MODE), 0);
	ASSERT_EQ(run("verify --png chart.png" + kPublished + chart_ + geometry()), 0) << said();
	EXPECT_NE(output_.find("\npass (mean dE2000 "), std::string::npos) << output_;
	auto after = numbers("dE2000: mean", 2);
	ASSERT_EQ(before.size(), 1u);
	ASSERT_EQ(after.size(), 2u);
	EXPECT_GT(before[0], 3.0);	     /* identity matrix: the camera's raw colours */
	EXPECT_LT(after[0], 1.8) << output_; /* the camera's residual: 1.53 measured */
	tc::Rgb png = readPng(path("chart.png"));
	ASSERT_EQ(png.width, kW);

	/* One frame's spread within the greys: the temporal noise alone once the sensor has no
	 * fixed pattern (which takes frame pairs to tell apart). */
	s.sensor.dsnu = s.sensor.prnu = 0;
	driver().setScene(s);
	ASSERT_EQ(run("calibrate noise" + chart_ + geometry()), 0) << said();
	/*
	 * The sensor's truth: read noise 1.5 DN (30 e at 0.05 DN/e), slope 0.05 DN.
	 * This chart frame (seed 1; the same bytes every run) gives read 1.49,
	 * 1.71, 1.45, 1.36 and slope 0.0461, 0.0433, 0.0478, 0.0479 for r, gr,
	 * gb, b: read is held to twice its worst deviation (0.21), slope to 0.01
	 * (its worst 0.0067). One 320 x 240 frame is a small sample.
	 */
	for (const char *channel : { "r   read", "gr  read", "gb  read", "b   read" }) {
		auto read = numbers(channel, 2);
		ASSERT_EQ(read.size(), 2u) << channel << "\n" << output_;
		EXPECT_NEAR(read[0], 1.5, 0.4) << channel;
		EXPECT_NEAR(read[1], s.sensor.conversion_gain / 65536.0, 0.01) << channel;
	}

	scene(sim::SceneKind::Flat, 5000, pedestal);
	ASSERT_EQ(run("verify --flat" + geometry()), 0) << said();
	auto flat = numbers("corner / centre: min", 1);
	ASSERT_EQ(flat.size(), 1u) << output_;
	EXPECT_NEAR(flat[0], 1.0, 0.03);

	for (const std::string &bad :
	     { "calibrate all" + geometry(), "calibrate all --apply" + chart_ + geometry(),
	       "calibrate all --dark-raw dark.raw --flat-raw flat.raw --black 64" + chart_ +
		       geometry(),
	       "calibrate all --dark-raw dark.raw --flat-raw flat.raw --png all.png" + chart_ +
		       geometry(),
	       "calibrate ccm --chart 0,0,5,5" + geometry(), "calibrate noise --apply" + chart_,
	       "verify --flat" + chart_ + geometry(), "verify --max-mean two" + chart_ + geometry(),
	       "verify --reference srgb" + chart_ + geometry(),
	       "verify --flat --no-limit" + geometry(),
	       "calibrate wb --reference published" + chart_ + geometry(),
	       std::string("calibrate colour") })
		EXPECT_EQ(run(bad + " </dev/null"), 2) << bad << "\n" << said();
	/* No corners and no chart in view (the flat field): none is found. */
	EXPECT_EQ(run("verify" + geometry()), 1) << said();
	EXPECT_NE(said().find("no chart found (confidence "), std::string::npos) << said();
}

/*
 * verify's 3x3 limit from a raw capture of the chart, on the board tuned
 * by the sensor's truths, lies within 0.15 mean of the one the spectra give
 * for the camera under the light (the board console's 'limit'): measured 0.95 and
 * 2.35 against 0.90 and 2.28 at 6500 and 3000 K. Against the published
 * references it is another figure, the JSON naming which. --no-limit
 * captures no raw frame.
 */
TEST_F(CliColour, VerifyMeasuresTheLimitFromARawCaptureUnlessTold)
{
	spectral::SpectralData data;
	std::string error;
	ASSERT_TRUE(spectral::loadSpectralData(spectral::defaultDataDir(), spectral::Grid(), data,
					       error))
		<< error;
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	for (unsigned kelvin : { 6500u, 3000u }) {
		SCOPED_TRACE(std::to_string(kelvin) + " K");
		const sim::SceneSettings s = scene(sim::SceneKind::Chart, kelvin, pedestal);
		sim::ModuleStores perfect = sim::untunedStores();
		sim::perfectTuning(perfect, s, kW, kH);
		for (const Store &store : kStores)
			set(store, perfect[size_t(store.id)]);
		spectral::Spectrum light;
		ASSERT_TRUE(spectral::blackbody(data.grid, kelvin, light, error)) << error;
		/* The board console's 'limit' of the camera under the light. */
		const tc::Limit truth =
			spectral::limitUnder(data, *spectral::findCamera(data, "D5100"), light);
		std::map<std::string, double> measured;
		for (const char *reference : { "measured", "published" }) {
			SCOPED_TRACE(reference);
			ASSERT_LE(run(std::string("verify --json --reference ") + reference +
				      chart_ + geometry()),
				  1)
				<< said();
			const auto json = nlohmann::json::parse(output_, nullptr, false);
			ASSERT_TRUE(json.contains("limit")) << output_;
			const auto &l = json["limit"];
			EXPECT_EQ(json.value("reference", ""), reference);
			EXPECT_EQ(l.value("reference", ""), reference);
			EXPECT_EQ(l.value("patches", 0), 24);
			measured[reference] = l["least_squares"].value("mean", -1.0);
			EXPECT_LE(l["least_de2000"].value("mean", 99.0),
				  measured[reference] + 1e-6);
			EXPECT_NEAR(l.value("gap_mean", 99.0),
				    json.value("mean_de2000", 0.0) - measured[reference], 1e-3);
		}
		EXPECT_NEAR(measured["measured"], truth.leastSquares.mean, 0.15);
		std::printf("%u K: the 3x3 limit measured %.2f (published references %.2f), from "
			    "the spectra %.2f (least CIEDE2000 %.2f)\n",
			    kelvin, measured["measured"], measured["published"],
			    truth.leastSquares.mean, truth.deltaE.mean);
	}
	ASSERT_LE(run("verify" + chart_ + geometry()), 1) << said();
	EXPECT_EQ(numbers("3x3 limit: mean", 1).size(), 1u) << output_;
	EXPECT_NE(output_.find("(least CIEDE2000); gap to it: mean "), std::string::npos)
		<< output_;

	/* Each raw capture's control write clears the driver's last raw frame; NoFile writes none.
	 */
	ASSERT_FALSE(driver().lastRaw(0).empty());
	const sim::RawFrameSettings raw = driver().raw();
	sim::RawFrameSettings none = raw;
	none.mode = sim::FrameMode::NoFile;
	driver().setRaw(none);
	EXPECT_LE(run("verify --json --no-limit" + chart_ + geometry()), 1) << said();
	EXPECT_EQ(output_.find("\"limit\""), std::string::npos) << output_;
	EXPECT_LE(run("verify --no-limit" + chart_ + geometry()), 1) << said();
	EXPECT_EQ(output_.find("3x3 limit"), std::string::npos) << output_;
	EXPECT_FALSE(driver().lastRaw(0).empty()) << "--no-limit captured a raw frame";
	run("verify" + chart_ + geometry());
	EXPECT_TRUE(driver().lastRaw(0).empty()) << "verify captured no raw frame";
	driver().setRaw(raw);
}

TEST_F(CliColour, TheChartIsFoundWhereItWasPutAndWrongCornersAreRefused)
{
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	sim::SceneSettings s = scene(sim::SceneKind::Chart, 4000, pedestal);
	s.chart = { 1, 36000, 35000, 2900, 80, 0 }; /* 55%, 53%; 71% of the size; 8 degrees */
	driver().setScene(s);
	int32_t truth[8];
	visp_chart_corners(&s.chart, kW, kH, truth);
	/* verify without bounds: the untuned chart would fail the profile's. */
	for (const char *command :
	     { "calibrate wb --black 64", "verify --max-mean 0 --max 0 --max-grey-chroma 0" }) {
		ASSERT_EQ(run(command + geometry()), 0) << command << "\n" << said();
		const auto corners = numbers("the chart found at ", 8);
		ASSERT_EQ(corners.size(), 8u) << said();
		for (size_t i = 0; i < 8; i++)
			EXPECT_NEAR(corners[i], truth[i] / 16.0, 2.0) << command << ", " << i;
	}
	const auto grey = sim::greyResponse(s, sim::untunedStores());
	ASSERT_EQ(run("calibrate wb --black 64" + geometry()), 0) << said();
	const auto gain = numbers("awb gain (r gr gb b):", 4);
	ASSERT_EQ(gain.size(), 4u) << said();
	EXPECT_NEAR(gain[0], grey[1] / grey[0], 0.03 * grey[1] / grey[0]);
	EXPECT_NEAR(gain[3], grey[1] / grey[2], 0.03 * grey[1] / grey[2]);

	/*
	 * Corners inside the frame over part of the chart where it stands (as
	 * 300,300,1500,900 at 1920x1080), and where it was before it moved.
	 */
	driver().setScene(scene(sim::SceneKind::Chart, 4000, pedestal));
	EXPECT_EQ(run("calibrate wb --black 64 --chart 50,67,250,200" + geometry()), 1) << said();
	EXPECT_NE(said().find("--chart 50,67,250,200 does not hold the chart"), std::string::npos)
		<< said();
	driver().setScene(s);
	for (const char *command :
	     { "calibrate wb --black 64", "verify", "calibrate ccm --black 64" }) {
		EXPECT_EQ(run(command + chart_ + geometry()), 1) << command << "\n" << said();
		EXPECT_NE(said().find(chart_.substr(1) +
				      " does not hold the chart: its corners are "),
			  std::string::npos)
			<< said();
	}
}

namespace
{

/* A light of the tests across lights: its palette and its CCT. */
struct Light {
	const char *name;
	double kelvin;
	visp_palette palette;
};

Light namedLight(const char *name, double kelvin)
{
	return { name, kelvin, spectral::namedPalette(name) };
}

Light daylightLight(const char *name, double cct)
{
	const spectral::SpectralData *data = spectral::builtinData();
	spectral::Spectrum light;
	std::string error;
	EXPECT_TRUE(data && spectral::daylight(*data, cct, light, error)) << error;
	return { name, cct,
		 data ? spectral::paletteOf(*data, *spectral::findCamera(*data, "D5100"), light)
		      : visp_palette{} };
}

} /* namespace */

/*
 * calibrate lights under A, FL11 and D65 (the --scene-cmd lines say which
 * light and scene), then verify --lights in awb mode 2 under those and under
 * lights it never saw: the board's estimate (awb-info) against the true CCT,
 * and the CIEDE2000 against the 3x3 limit measured from the raw chart.
 * Measured at 320 x 240: the estimates 2852, 3876, 6533 K under the
 * calibration lights and within 9 mired of the truth under every light
 * (FL11 and LED-B3 8 mired warm, FL2 9); the gaps to the limit -0.12,
 * +0.00, +0.29 under A, FL11, D65, +0.08 to +0.76 under D50, LED-B3 and
 * 7500 K daylight, and +2.22 under FL2 (max 8.86), which no matrix between
 * FL11's and D65's reaches. The bounds: 12 mired; gap 0.7 (calibration
 * lights) and 1.1 (unseen), FL2 2.3; max within 1.7 of the limit's max
 * (D65: 4.24 against 2.70), 6 unseen (FL2 9).
 */
TEST_F(CliColour, OneSessionUnderThreeLightsHoldsUnderLightsItNeverSaw)
{
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	const struct Case {
		Light light;
		bool calibration;
		double gap, max; /* max: over the limit's max for a calibration light */
	} cases[] = { { namedLight("A", 2856), true, 0.7, 1.7 },
		      { namedLight("FL11", 3999), true, 0.7, 1.7 },
		      { namedLight("D65", 6504), true, 0.7, 1.7 },
		      { namedLight("D50", 5003), false, 1.1, 6 },
		      { namedLight("LED-B3", 4103), false, 1.1, 6 },
		      { daylightLight("daylight 7500 K", 7500), false, 1.1, 6 },
		      { namedLight("FL2", 4225), false, 2.3, 9 } };
	untune();
	const auto before = blocks();
	/* The scene command's line "light N SCENE" brought on the board. */
	auto stage = [&](const std::string &line) {
		unsigned n = 0;
		char word[16] = {};
		ASSERT_EQ(std::sscanf(line.c_str(), "light %u %15s", &n, word), 2) << line;
		ASSERT_LT(n, std::size(cases));
		const std::string scene = word;
		sim::SceneSettings s;
		s.kind = scene == "dark"   ? sim::SceneKind::Dark
			 : scene == "flat" ? sim::SceneKind::Flat
					   : sim::SceneKind::Chart;
		s.palette = cases[n].light.palette;
		std::copy(pedestal, pedestal + 4, s.sensor.pedestal);
		driver().setScene(s);
	};
	stage("light 0 chart");
	std::vector<std::string> asked;
	/* Without --apply nothing is set. */
	ASSERT_EQ(runWithScenes("calibrate lights --lights 2856,3999,6504" + chart_ + geometry(), 0,
				pedestal, VISP_LIGHT_DEFAULT, asked, stage),
		  0)
		<< said();
	EXPECT_EQ(blocks(), before);
	asked.clear();
	ASSERT_EQ(runWithScenes("calibrate lights --apply --lights 2856,3999,6504" + chart_ +
					geometry(),
				0, pedestal, VISP_LIGHT_DEFAULT, asked, stage),
		  0)
		<< said();
	EXPECT_EQ(asked, (std::vector<std::string>{ "light 0 dark", "light 0 flat", "light 0 chart",
						    "light 1 flat", "light 1 chart", "light 2 flat",
						    "light 2 chart" }));
	std::printf("%s", output_.c_str());

	std::string kelvins;
	for (const Case &c : cases)
		kelvins += (kelvins.empty() ? "" : ",") + std::to_string(int(c.light.kelvin));
	asked.clear();
	ASSERT_LE(runWithScenes("verify --json --png lights.png --lights " + kelvins + chart_ +
					geometry(),
				0, pedestal, VISP_LIGHT_DEFAULT, asked, stage),
		  1)
		<< said();
	const auto json = nlohmann::json::parse(output_, nullptr, false);
	ASSERT_TRUE(json.contains("lights")) << output_;
	ASSERT_EQ(json["lights"].size(), std::size(cases)) << output_;
	std::printf("%s\n", output_.c_str());
	for (size_t i = 0; i < std::size(cases); i++) {
		const Case &c = cases[i];
		const auto &l = json["lights"][i];
		SCOPED_TRACE(c.light.name);
		EXPECT_TRUE(l.value("estimated", false));
		EXPECT_NEAR(1e6 / l.value("estimated_kelvin", 0.0), 1e6 / c.light.kelvin, 12);
		const double mean = l.value("mean_de2000", 99.0), max = l.value("max_de2000", 99.0);
		ASSERT_TRUE(l["limit_mean"].is_number()) << l;
		EXPECT_LE(mean - l.value("limit_mean", 0.0), c.gap) << l;
		EXPECT_LE(max, c.calibration ? l.value("limit_max", 0.0) + c.max : c.max) << l;
	}
	/* FL2's grey chroma (6.6) is over the profile's verify bound: the verdict fails. */
	EXPECT_EQ(json.value("verdict", ""), "fail");
	EXPECT_FALSE(json["lights"][6].value("pass", true));
	std::ifstream png(path("lights.png"), std::ios::binary);
	char magic[4] = {};
	png.read(magic, 4);
	EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

/*
 * A session that fails midway (the last light's chart not in view: a flat
 * field where the chart should be) sets nothing; nor does one whose set is
 * refused half way (the ccm store failing after blc, lsc and awb were set):
 * every block is put back.
 */
TEST_F(CliColour, AFailedSessionAcrossLightsLeavesTheBoardAsItWas)
{
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	const visp_palette palettes[] = { spectral::namedPalette("A"),
					  spectral::namedPalette("FL11"),
					  spectral::namedPalette("D65") };
	untune();
	const auto before = blocks();
	std::vector<std::string> asked;
	auto stage = [&](bool chartMissing) {
		return [&, chartMissing](const std::string &line) {
			unsigned n = 0;
			char word[16] = {};
			ASSERT_EQ(std::sscanf(line.c_str(), "light %u %15s", &n, word), 2);
			const std::string scene = word;
			sim::SceneSettings s;
			s.kind = scene == "dark" ? sim::SceneKind::Dark
				 : scene == "flat" || (chartMissing && n == 2)
					 ? sim::SceneKind::Flat
					 : sim::SceneKind::Chart;
			s.palette = palettes[n % 3];
			std::copy(pedestal, pedestal + 4, s.sensor.pedestal);
			driver().setScene(s);
		};
	};
	const std::string args = "calibrate lights --apply --lights 2856,3999,6504" + geometry();
	EXPECT_EQ(runWithScenes(args, 0, pedestal, VISP_LIGHT_DEFAULT, asked, stage(true)), 1)
		<< said();
	EXPECT_NE(error_.find("step light 2 failed"), std::string::npos) << said();
	EXPECT_NE(error_.find("nothing was set"), std::string::npos) << said();
	EXPECT_EQ(blocks(), before);

	if (target().vm)
		return; /* the emulated board's driver cannot fail one module's writes */
	driver().setFailWrites(VPIX_ID_CCM, true);
	const int status =
		runWithScenes(args, 0, pedestal, VISP_LIGHT_DEFAULT, asked, stage(false));
	driver().setFailWrites(VPIX_ID_CCM, false);
	EXPECT_EQ(status, 1) << said();
	EXPECT_NE(output_.find("awb: status 2"), std::string::npos) << said();
	EXPECT_NE(error_.find("the board is as it was"), std::string::npos) << said();
	EXPECT_EQ(blocks(), before);
}

/*
 * The frames saved earlier ('raw -o') and named in a list file: the same
 * session, the lights by their names; a line that is not a light is refused
 * with its number, before any frame is read.
 */
TEST_F(CliColour, ASessionFromSavedFramesNamedInAListFile)
{
	const uint16_t pedestal[4] = { 64, 64, 64, 64 };
	const char *names[] = { "A", "FL11", "D65" };
	untune();
	const auto before = blocks();
	auto show = [&](const char *light, sim::SceneKind kind) {
		sim::SceneSettings s;
		s.kind = kind;
		s.palette = spectral::namedPalette(light);
		std::copy(pedestal, pedestal + 4, s.sensor.pedestal);
		driver().setScene(s);
	};
	show("A", sim::SceneKind::Dark);
	ASSERT_EQ(run("raw -o dark.raw" + geometry()), 0) << said();
	std::ofstream list(path("lights.txt"));
	list << "# name kelvin chart flat\n";
	for (const char *name : names) {
		show(name, sim::SceneKind::Flat);
		ASSERT_EQ(run("raw -o " + std::string(name) + "-flat.raw" + geometry()), 0)
			<< said();
		show(name, sim::SceneKind::Chart);
		ASSERT_EQ(run("raw -o " + std::string(name) + "-chart.raw" + geometry()), 0)
			<< said();
		list << name << " "
		     << (name[0] == 'A'	  ? 2856
			 : name[1] == 'L' ? 3999
					  : 6504)
		     << " " << name << "-chart.raw " << name << "-flat.raw\n";
	}
	list.close();
	ASSERT_EQ(run("calibrate lights --lights-file lights.txt --dark-raw dark.raw" + chart_ +
		      geometry()),
		  0)
		<< said();
	for (const char *line : { "A 2856 K: fitted", "FL11 3999 K: fitted", "D65 6504 K: fitted" })
		EXPECT_NE(output_.find(line), std::string::npos) << said();
	EXPECT_EQ(blocks(), before);

	std::ofstream(path("lights.txt"), std::ios::app) << "D50 5003 D50-chart.raw\n";
	EXPECT_EQ(run("calibrate lights --apply --lights-file lights.txt --dark-raw dark.raw" +
		      geometry()),
		  2)
		<< said();
	EXPECT_NE(error_.find("lights.txt:5: a light is NAME KELVIN CHART.raw FLAT.raw"),
		  std::string::npos)
		<< said();
	EXPECT_EQ(blocks(), before);
}

} /* namespace */
} /* namespace e2e */
