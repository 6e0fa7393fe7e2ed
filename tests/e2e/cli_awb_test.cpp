// SPDX-License-Identifier: MIT
/*
 * The white balance by the light through the daemon: with a curve made
 * from the greys the board's own statistics report (awb-info's mean with
 * the bounds wide open, under three lights) and awb mode 2, an NV12 capture of a
 * flat grey under 4150 K leaves in the awb-info record what the pipeline
 * decided (the light near 4150 K, the blocks it kept, the ccm tables either
 * side and their weights), and `tuning-cli get awb-info` shows it by name;
 * a temperature given by hand is the one the next capture uses, exactly.
 * Frames are 320 x 240.
 */
#include <map>
#include <sstream>

#include "sim/spectral/palette.h"
#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 320, kH = 240;

sim::SceneSettings flat(unsigned kelvin)
{
	sim::SceneSettings s;
	s.kind = sim::SceneKind::Flat;
	s.palette = spectral::blackbodyPalette(kelvin);
	return s;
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

	std::string geometry() const
	{
		return " --width " + std::to_string(kW) + " --height " + std::to_string(kH);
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
	/* The greys as the board's statistics see them: every block kept, their mean. */
	ASSERT_EQ(run("set blc level=64"), 0) << said();
	ASSERT_EQ(run("set ccm table.count=6"), 0) << said(); /* 2850, 3500, 4150, 5000, ... */
	ASSERT_EQ(run("set awb mode=2 curve.count=2 curve.kelvin[0]=2000 curve.rg[0]=2 "
		      "curve.bg[0]=0.25 curve.kelvin[1]=10000 curve.rg[1]=0.5 curve.bg[1]=2 "
		      "bound.side=15 bound.kelvin=0"),
		  0)
		<< said();
	const unsigned lights[3] = { 2850, 4150, 6500 };
	std::map<unsigned, std::map<std::string, double>> greys;
	std::string curve = "set awb curve.count=3 bound.side=0.05 bound.kelvin.low=2000 "
			    "bound.kelvin.high=10000";
	for (unsigned i = 0; i < 3; i++) {
		driver().setScene(flat(lights[i]));
		ASSERT_EQ(run("nv12 -o grey.nv12" + geometry()), 0) << said();
		greys[lights[i]] = awbInfo();
		const std::string at = "[" + std::to_string(i) + "]=";
		curve += " curve.kelvin" + at + std::to_string(lights[i]) + " curve.rg" + at +
			 std::to_string(greys[lights[i]]["mean.rg"]) + " curve.bg" + at +
			 std::to_string(greys[lights[i]]["mean.bg"]);
	}
	ASSERT_EQ(run(curve), 0) << said();

	driver().setScene(flat(4150));
	ASSERT_EQ(run("nv12 -o grey.nv12" + geometry()), 0) << said();
	auto info = awbInfo();
	EXPECT_NEAR(info["kelvin"], 4150, 20) << said();
	EXPECT_EQ(info["source"], 1) << said();
	EXPECT_GT(info["blocks.kept"], info["blocks.used"] / 2) << said();
	EXPECT_GE(info["blocks.used"], info["blocks.kept"]) << said();
	/* 4150 K is table 2's: the estimate lies at it or just beside it. */
	EXPECT_NEAR(info["ccm.weight.low"] * 4096 * (info["ccm.table.low"] == 2) +
			    info["ccm.weight.high"] * 4096 * (info["ccm.table.high"] == 2),
		    4096, 100)
		<< said();
	EXPECT_EQ(info["lsc.weight.low"] + info["lsc.weight.high"], 0) << "no colour tables in use";
	EXPECT_NEAR(info["gain.r"] * greys[4150]["mean.rg"], 1, 0.01) << said();

	/* By hand: exactly that light, its table alone, the curve's gains there. */
	ASSERT_EQ(run("set awb kelvin=6500"), 0) << said();
	ASSERT_EQ(run("nv12 -o grey.nv12" + geometry()), 0) << said();
	info = awbInfo();
	EXPECT_EQ(info["kelvin"], 6500) << said();
	EXPECT_EQ(info["source"], 2) << said();
	EXPECT_EQ(info["ccm.table.low"], 4) << said();
	EXPECT_EQ(info["ccm.table.high"], 4) << said();
	EXPECT_EQ(info["ccm.weight.low"], 1) << said();
	EXPECT_NEAR(info["gain.b"] * greys[6500]["mean.bg"], 1, 0.005) << said();
}

} /* namespace */
} /* namespace e2e */
