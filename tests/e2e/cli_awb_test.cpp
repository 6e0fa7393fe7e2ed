// SPDX-License-Identifier: MIT
/*
 * The white balance by the light through the daemon: with a curve made
 * from the simulated sensor's greys and awb mode 2, an NV12 capture of a
 * flat grey under 4150 K leaves in the awb-info record what the pipeline
 * decided (the light near 4150 K, the blocks it kept, the ccm tables either
 * side and their weights), and `tuning-cli get awb-info` shows it by name;
 * a temperature given by hand is the one the next capture uses, exactly.
 * Frames are 320 x 240.
 */
#include <cmath>
#include <map>
#include <sstream>

#include "sim/isp/visp_awb.h"
#include "sim/isp_tuning.h"
#include "sim/scene_frames.h"
#include "sim/spectral/palette.h"
#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 320, kH = 240, kPedestal = 64;

sim::SceneSettings flat(unsigned kelvin)
{
	sim::SceneSettings s;
	s.kind = sim::SceneKind::Flat;
	s.kelvin = kelvin; /* the light of the renderer of RGB scenes */
	s.palette = spectral::blackbodyPalette(kelvin); /* and of the spectral one */
	return s;
}

/* A grey's r/g and b/g above the pedestal under kelvin, as "rg,bg" in Q12 codes / 4096. */
std::array<double, 2> grey(unsigned kelvin)
{
	const sim::ModuleStores st = sim::untunedStores();
	visp_stores view = sim::storesView(st);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	const std::vector<uint8_t> raw = sim::renderRaw(flat(kelvin), kW, kH, 10, shot);
	double sum[4] = {};
	for (unsigned y = kH / 4; y < 3 * kH / 4; y++)
		for (unsigned x = kW / 4; x < 3 * kW / 4; x++) {
			const size_t i = (size_t(y) * kW + x) * 2;
			sum[visp_colour_at(VISP_BAYER_RGGB, x, y)] +=
				double(raw[i] | raw[i + 1] << 8) - kPedestal;
		}
	const double g = (sum[VISP_GR] + sum[VISP_GB]) / 2;
	return { sum[VISP_R] / g, sum[VISP_B] / g };
}

class CliAwb : public Cli
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		Cli::SetUp();
		smallFrames(driver(), kW, kH);
		driver().setScene(flat(4150));
	}

	/* The fields of `get awb-info`, by name. */
	std::map<std::string, double> awbInfo()
	{
		std::map<std::string, double> out;
		EXPECT_EQ(run("get awb-info"), 0) << said();
		std::istringstream in(output_);
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			std::string name;
			double value = 0;
			if (words >> name >> value)
				out[name] = value;
		}
		return out;
	}
};

TEST_F(CliAwb, AwbInfoShowsTheLightFoundOnTheCurveAndTheTablesAroundIt)
{
	std::string curve = "set awb mode=2 curve.count=3";
	const unsigned lights[3] = { 2850, 4150, 6500 };
	for (unsigned i = 0; i < 3; i++) {
		const auto g = grey(lights[i]);
		const std::string at = "[" + std::to_string(i) + "]=";
		curve += " curve.kelvin" + at + std::to_string(lights[i]) + " curve.rg" + at +
			 std::to_string(std::lround(g[0] * 4096) / 4096.0) + " curve.bg" + at +
			 std::to_string(std::lround(g[1] * 4096) / 4096.0);
	}
	ASSERT_EQ(run("set blc level=64"), 0) << said();
	ASSERT_EQ(run("set ccm table.count=6"), 0) << said(); /* 2850, 3500, 4150, 5000, ... */
	ASSERT_EQ(run(curve), 0) << said();
	ASSERT_EQ(run("nv12 -o grey.nv12 --width 320 --height 240"), 0) << said();
	auto info = awbInfo();
	EXPECT_NEAR(info["kelvin"], 4150, 20) << said();
	EXPECT_EQ(info["source"], 1) << said();
	EXPECT_GT(info["blocks.kept"], 700) << said();
	EXPECT_GE(info["blocks.used"], info["blocks.kept"]) << said();
	/* 4150 K is table 2's: the estimate lies at it or just beside it. */
	EXPECT_NEAR(info["ccm.weight.low"] * 4096 * (info["ccm.table.low"] == 2) +
			    info["ccm.weight.high"] * 4096 * (info["ccm.table.high"] == 2),
		    4096, 100)
		<< said();
	EXPECT_EQ(info["lsc.weight.low"] + info["lsc.weight.high"], 0) << "no colour tables in use";
	EXPECT_NEAR(info["gain.r"], 1 / grey(4150)[0], 0.02) << said();

	/* By hand: exactly that light, its table alone, the curve's gains there. */
	ASSERT_EQ(run("set awb kelvin=6500"), 0) << said();
	ASSERT_EQ(run("nv12 -o grey.nv12 --width 320 --height 240"), 0) << said();
	info = awbInfo();
	EXPECT_EQ(info["kelvin"], 6500) << said();
	EXPECT_EQ(info["source"], 2) << said();
	EXPECT_EQ(info["ccm.table.low"], 4) << said();
	EXPECT_EQ(info["ccm.table.high"], 4) << said();
	EXPECT_EQ(info["ccm.weight.low"], 1) << said();
	EXPECT_NEAR(info["gain.b"], 1 / grey(6500)[1], 0.01) << said();
}

} /* namespace */
} /* namespace e2e */
