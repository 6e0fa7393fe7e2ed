/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's white-balance and lens-shading calibrations on the simulated
 * camera, checked against the gains the sensor's truths give
 * (sim/isp_tuning.h): the chart's grey patches under a warm and a daylight
 * illuminant, black from a "calibrate black --apply" or given, solve the
 * awb gains within 2%, --apply puts them into the awb store, and the grey
 * patches of the NV12 picture lose their tint. A flat field solves the lsc
 * grid near 1 / vignetting, and with it applied the picture's corner is as
 * bright as its centre. Frames are 320 x 240.
 */
#include <algorithm>
#include <cmath>
#include <sstream>

#include "client/calib/frame_stats.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"
#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 320, kH = 240;
constexpr uint16_t kPedestal = 64;

class CliCalibrate : public Cli
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		Cli::SetUp();
		smallFrames(driver(), kW, kH);
	}

	sim::SceneSettings scene(sim::SceneKind kind, uint32_t kelvin = 6500,
				 uint16_t pedestal = kPedestal)
	{
		sim::SceneSettings s;
		s.kind = kind;
		s.palette = spectral::blackbodyPalette(kelvin);
		std::fill(std::begin(s.sensor.pedestal), std::end(s.sensor.pedestal), pedestal);
		driver().setScene(s);
		return s;
	}

	std::string geometry() const
	{
		return " --width " + std::to_string(kW) + " --height " + std::to_string(kH);
	}

	std::vector<uint8_t> get(const char *module, uint32_t size)
	{
		tc::Client client = connect();
		auto got = client.get(tc::findModule(module)->getMode, size);
		EXPECT_TRUE(got) << client.error();
		return got ? *got : std::vector<uint8_t>();
	}

	std::vector<uint8_t> nv12()
	{
		tc::Client client = connect();
		auto got = client.file(tc::Nv12, kW * kH * 3 / 2);
		EXPECT_TRUE(got) << client.error();
		return got ? *got : std::vector<uint8_t>();
	}

	/* The largest spread of R, G, B over the chart's six grey patches. */
	double greyTint()
	{
		auto means = sim::patchMeans(nv12(), kW, kH);
		double worst = 0;
		for (unsigned p = 18; p < 24; p++) {
			auto &m = means[p];
			worst = std::max(worst, *std::max_element(m.begin(), m.end()) -
							*std::min_element(m.begin(), m.end()));
		}
		return worst;
	}

	/* The numbers after the colon of the output's line that starts with prefix. */
	std::vector<double> numbers(const std::string &prefix)
	{
		std::vector<double> out;
		size_t at = output_.find(prefix);
		if (at == std::string::npos)
			return out;
		std::istringstream in(output_.substr(at + prefix.size()));
		for (double v; out.size() < 4 && in >> v;)
			out.push_back(v);
		return out;
	}

	static uint16_t le16(const std::vector<uint8_t> &b, size_t at)
	{
		return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0;
	}

	void applyBlack()
	{
		scene(sim::SceneKind::Dark);
		ASSERT_EQ(run("calibrate black --apply" + geometry()), 0) << said();
	}

	/* Solves the grey patches' gains at kelvin, checks them, applies them, checks the picture.
	 */
	void whiteBalance(uint32_t kelvin, const std::string &blackOption)
	{
		sim::SceneSettings s = scene(sim::SceneKind::Chart, kelvin);
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		const std::string chart = " --chart " + std::to_string(l.chart.x) + "," +
					  std::to_string(l.chart.y) + "," +
					  std::to_string(l.chart.x + l.chart.w) + "," +
					  std::to_string(l.chart.y + l.chart.h);
		/* What the greys give where they lie, not a flat white (see greyPatchGains). */
		const std::array<double, 4> truth = sim::greyPatchGains(s, kW, kH);

		ASSERT_EQ(run("calibrate wb" + chart + blackOption + geometry()), 0) << said();
		auto gain = numbers("awb gain (r gr gb b):");
		ASSERT_EQ(gain.size(), 4u) << output_;
		for (int c = 0; c < 4; c++)
			EXPECT_NEAR(gain[c], truth[c], truth[c] * 0.02)
				<< kelvin << " K channel " << c << "\n"
				<< output_;
		EXPECT_NE(output_.find("from 6 of 6"), std::string::npos) << output_;

		if (!blackOption.empty()) { /* the picture needs the pedestal off too */
			applyBlack();
			scene(sim::SceneKind::Chart, kelvin);
		}
		const double tintBefore = greyTint();
		ASSERT_EQ(run("calibrate wb --apply" + chart + blackOption + geometry()), 0)
			<< said();
		auto awb = get("awb", 1024);
		for (int c = 0; c < 4; c++)
			EXPECT_EQ(le16(awb, VISP_AWB_GAIN + 2 * size_t(c)),
				  uint16_t(std::lround(gain[c] * 1024)))
				<< "awb gain " << c;
		const double tintAfter = greyTint();
		EXPECT_LT(tintAfter, tintBefore / 2) << kelvin << " K";
		EXPECT_LT(tintAfter, 6) << kelvin << " K: " << tintBefore << " before";
	}
};

TEST_F(CliCalibrate, GreyPatchesGiveTheWhiteBalanceAfterTheBlackLevel)
{
	applyBlack();
	whiteBalance(6500, "");
}

/* A capped dark frame is judged against the bit depth: 200 of 10 bits is a pedestal, 300 is not. */
TEST_F(CliCalibrate, APlausiblePedestalIsJudgedByTheBitDepth)
{
	scene(sim::SceneKind::Dark, 6500, 200);
	ASSERT_EQ(run("calibrate black --apply" + geometry()), 0) << said();
	EXPECT_NE(output_.find("blc level (r gr gb b): 200 200 200 200"), std::string::npos)
		<< output_;
	EXPECT_EQ(le16(get("blc", 256), 0), 200);
	scene(sim::SceneKind::Dark, 6500, 300);
	EXPECT_EQ(run("calibrate black" + geometry()), 1) << said();
	EXPECT_NE(error_.find("a pedestal up to 256 (a quarter of 10 bits)"), std::string::npos)
		<< said();
}

TEST_F(CliCalibrate, GreyPatchesGiveTheWhiteBalanceWithTheBlackGiven)
{
	whiteBalance(3000, " --black " + std::to_string(kPedestal));
}

TEST_F(CliCalibrate, GreyRegionAndBadAreas)
{
	scene(sim::SceneKind::Chart, 4000);
	visp_layout l;
	visp_scene_layout(kW, kH, &l);
	const visp_rect &p = l.patch[21]; /* a mid grey */
	const std::string roi = " --roi " + std::to_string(p.x) + "," + std::to_string(p.y) + "," +
				std::to_string(p.w) + "," + std::to_string(p.h);
	ASSERT_EQ(run("calibrate wb --black 64" + roi + geometry()), 0) << said();
	auto grey = sim::greyResponse(scene(sim::SceneKind::Chart, 4000), sim::untunedStores());
	auto gain = numbers("awb gain (r gr gb b):");
	ASSERT_EQ(gain.size(), 4u) << output_;
	EXPECT_NEAR(gain[0], grey[1] / grey[0], 0.03 * grey[1] / grey[0]);
	EXPECT_NEAR(gain[3], grey[1] / grey[2], 0.03 * grey[1] / grey[2]);
	/* -n is the capture's size: the board's blc is still read at the profile's size. */
	ASSERT_EQ(run("calibrate wb -n " + std::to_string(kW * kH * 2) + roi + geometry()), 0)
		<< said();
	EXPECT_EQ(numbers("awb gain (r gr gb b):").size(), 4u) << output_;

	for (const char *bad : { " --chart 0,0,320,240 --roi 0,0,8,8", " --chart 10,10,5,5",
				 " --chart 0,0,400,240", " --roi 0,0,0,8" })
		EXPECT_EQ(run(std::string("calibrate wb --black 64") + bad + geometry()), 2)
			<< bad << "\n"
			<< said();
	/* Black above every sample: no signal to balance. */
	EXPECT_EQ(run("calibrate wb --black 1000" + roi + geometry()), 1) << said();
}

TEST_F(CliCalibrate, FlatFieldGivesTheShadingGrid)
{
	applyBlack();
	sim::SceneSettings s = scene(sim::SceneKind::Flat);
	sim::ModuleStores perfect = sim::untunedStores();
	sim::perfectTuning(perfect, s, kW, kH);

	auto nv12Y = [&](const tc::Region &r) {
		auto frame = nv12();
		double sum = 0;
		for (unsigned y = r.y; y < r.y + r.height; y++)
			for (unsigned x = r.x; x < r.x + r.width; x++)
				sum += frame.size() > y * kW + x ? frame[y * kW + x] : 0;
		return sum / (r.width * r.height);
	};
	const tc::Region corner{ 0, 0, 16, 12 }, centre{ 152, 114, 16, 12 };
	const double before = nv12Y(corner) / nv12Y(centre);

	ASSERT_EQ(run("calibrate lsc --apply" + geometry()), 0) << said();
	EXPECT_NE(output_.find("lsc: status 2"), std::string::npos) << output_;
	auto lsc = get("lsc", 3380);
	double worst = 0;
	for (unsigned c = 0; c < 4; c++)
		for (unsigned row = 0; row < VISP_LSC_ROWS; row++)
			for (unsigned col = 0; col < VISP_LSC_COLS; col++) {
				const size_t at = VISP_LSC_OFFSET(c, row, col);
				const double want = le16(perfect[VPIX_ID_LSC], at);
				worst = std::max(worst, std::fabs(le16(lsc, at) - want) / want);
			}
	EXPECT_LT(worst, 0.02) << "worst relative error of a grid gain";

	const double after = nv12Y(corner) / nv12Y(centre);
	EXPECT_LT(before, 0.9);
	EXPECT_NEAR(after, 1.0, 0.02) << before << " before";

	scene(sim::SceneKind::Dark);
	EXPECT_EQ(run("calibrate lsc" + geometry()), 1) << "a dark frame has no shading" << said();
}

/*
 * --dark-raw and --flat-raw stand for black's and lsc's captures (the chart
 * in view meanwhile); another step's, or the loop's own options, are refused.
 */
TEST_F(CliCalibrate, SavedFramesStandForTheStepsCaptures)
{
	scene(sim::SceneKind::Dark, 6500, 70);
	ASSERT_EQ(run("raw -o dark.raw" + geometry()), 0) << said();
	scene(sim::SceneKind::Flat);
	ASSERT_EQ(run("raw -o flat.raw" + geometry()), 0) << said();
	scene(sim::SceneKind::Chart);
	ASSERT_EQ(run("calibrate black --dark-raw dark.raw" + geometry()), 0) << said();
	EXPECT_NE(output_.find("blc level (r gr gb b): 70 70 70 70"), std::string::npos) << output_;
	ASSERT_EQ(run("calibrate lsc --black 64 --flat-raw flat.raw" + geometry()), 0) << said();
	EXPECT_NE(output_.find("lsc gain"), std::string::npos) << output_;
	const struct {
		const char *command, *says;
	} refused[] = {
		{ "calibrate wb --black 64 --dark-raw dark.raw",
		  "calibrate wb takes no --dark-raw (it is for calibrate black and calibrate "
		  "all)" },
		{ "calibrate black --flat-raw flat.raw",
		  "calibrate black takes no --flat-raw (it is for calibrate lsc and calibrate "
		  "all)" },
		{ "calibrate black --scene-cmd ./scene.sh",
		  "calibrate black takes no --scene-cmd (it is for calibrate all)" },
		{ "calibrate black --dark-raw missing.raw", "missing.raw" },
	};
	for (const auto &r : refused) {
		EXPECT_EQ(run(std::string(r.command) + geometry()), 2) << said();
		EXPECT_NE(error_.find(r.says), std::string::npos) << said();
	}
}

/*
 * Frames that do not suit the step are refused with their reason (exit 1),
 * and nothing is set: the lens uncapped for the black level, the chart as a
 * flat field, corners that are not the chart's (the chart found elsewhere),
 * a flat field at the chart's corners (no chart in it).
 */
TEST_F(CliCalibrate, FramesThatDoNotSuitTheStepAreRefused)
{
	visp_layout l;
	visp_scene_layout(kW, kH, &l);
	const std::string chart =
		" --chart " + std::to_string(l.chart.x) + "," + std::to_string(l.chart.y) + "," +
		std::to_string(l.chart.x + l.chart.w) + "," + std::to_string(l.chart.y + l.chart.h);
	const std::string wrong = " --chart 50,50,250,150"; /* inside the frame, not the chart */
	const struct {
		sim::SceneKind scene;
		std::string command;
		const char *says;
	} cases[] = {
		{ sim::SceneKind::Chart, "calibrate black --apply", "the dark frame is not dark" },
		{ sim::SceneKind::Flat, "calibrate black --apply", "the dark frame is not dark" },
		{ sim::SceneKind::Chart, "calibrate lsc --apply --black 64",
		  "the flat field is not flat" },
		{ sim::SceneKind::Chart, "calibrate wb --apply --black 64" + wrong,
		  "--chart 50,50,250,150 does not hold the chart" },
		{ sim::SceneKind::Chart, "calibrate ccm --apply --black 64" + wrong,
		  "--chart 50,50,250,150 does not hold the chart" },
		{ sim::SceneKind::Flat, "calibrate wb --apply --black 64" + chart,
		  "no chart found" },
		{ sim::SceneKind::Chart, "verify" + wrong, "does not hold the chart" },
	};
	const char *modules[] = { "blc", "lsc", "awb", "ccm" };
	std::vector<std::vector<uint8_t>> before;
	for (const char *m : modules)
		before.push_back(get(m, 4096));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.command);
		scene(c.scene);
		EXPECT_EQ(run(c.command + geometry()), 1) << said();
		EXPECT_NE(error_.find(c.says), std::string::npos) << said();
		for (size_t m = 0; m < before.size(); m++)
			EXPECT_TRUE(get(modules[m], 4096) == before[m]) << modules[m] << " changed";
	}
}

/*
 * A writer that never writes leaves a frame of zeros: no step takes it (the
 * black level least of all), and neither the statistics nor verify measure it.
 */
TEST_F(CliCalibrate, AFrameOfZerosIsRefused)
{
	scene(sim::SceneKind::Dark);
	sim::RawFrameSettings raw = driver().raw();
	raw.mode = sim::FrameMode::NeverComplete;
	driver().setRaw(raw);
	sim::Nv12Settings nv12 = driver().nv12();
	nv12.mode = sim::FrameMode::NeverComplete;
	driver().setNv12(nv12);
	const auto blc = get("blc", 256);
	const char *says = "the frame is all zeros: the board wrote no picture";
	for (const std::string command :
	     { "calibrate black --apply", "stats --capture raw", "verify --chart 10,10,170,110" }) {
		SCOPED_TRACE(command);
		EXPECT_EQ(run(command + geometry()), 1) << said();
		EXPECT_NE(error_.find(says), std::string::npos) << said();
	}
	EXPECT_TRUE(get("blc", 256) == blc) << "blc set from a frame of zeros";
}

} /* namespace */
} /* namespace e2e */
