/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli verify --sharpness on the simulated camera (640 x 480), whose
 * lens is perfectly sharp: the raw green's MTF50 is that of the pixel
 * aperture (above 0.3 cycles per pixel), the Y's lower after the bilinear
 * demosaic; ysp's sharpening raises the Y's overshoot; the JSON and the plot
 * written; a region without an edge refused in one line.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "sim/isp/visp_scene.h"
#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 640, kH = 480;

class CliSharpness : public Cli
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		Cli::SetUp();
		smallFrames(driver(), kW, kH);
		sim::SceneSettings s = driver().scene();
		s.kind = sim::SceneKind::Chart;
		driver().setScene(s);
	}

	int sharpness(const std::string &more)
	{
		return run("verify --sharpness --width " + std::to_string(kW) + " --height " +
			   std::to_string(kH) + more);
	}
	nlohmann::json measure()
	{
		EXPECT_EQ(sharpness(" --json"), 0) << said();
		return nlohmann::json::parse(output_, nullptr, false);
	}
};

TEST_F(CliSharpness, SharpLensThroughTheDemosaicAndTheSharpening)
{
	const struct {
		const char *strength;				       /* ysp's */
		double minOvershoot, maxOvershoot, minMtf50, maxMtf50; /* the Y's */
	} cases[] = {
		/* Measured: overshoot 0.005, MTF50 0.292 (the raw green's: 0.572). */
		{ "0", 0, 0.015, 0.22, 0.36 },
		/* Measured: 0.039, 0.502. */
		{ "1", 0.025, 0.1, 0.45, 0.56 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(std::string("ysp strength ") + k.strength);
		ASSERT_EQ(run(std::string("set ysp strength=") + k.strength), 0) << said();
		const nlohmann::json j = measure();
		ASSERT_TRUE(j.is_object()) << said();
		const auto &g = j["raw_green"], &y = j["y"];
		EXPECT_GT(g["mtf50"].get<double>(), 0.3) << said();
		EXPECT_LT(g["overshoot"].get<double>(), 0.03) << said();
		EXPECT_NEAR(std::fabs(g["angle"].get<double>()), 5, 0.2) << said();
		EXPECT_NEAR(std::fabs(y["angle"].get<double>()), 5, 0.2) << said();
		EXPECT_GE(y["overshoot"].get<double>(), k.minOvershoot) << said();
		EXPECT_LE(y["overshoot"].get<double>(), k.maxOvershoot) << said();
		EXPECT_GE(y["mtf50"].get<double>(), k.minMtf50) << said();
		EXPECT_LE(y["mtf50"].get<double>(), k.maxMtf50) << said();
	}
}

TEST_F(CliSharpness, WritesThePlotOfBothCurves)
{
	ASSERT_EQ(sharpness(" --png mtf.png"), 0) << said();
	EXPECT_NE(output_.find("raw green |"), std::string::npos) << said();
	EXPECT_NE(output_.find("Y |"), std::string::npos) << said();
	const tc::Rgb png = readPng(path("mtf.png"));
	ASSERT_GT(png.width, 0u);
	/* Both curves drawn: the green one and the dark grey one. */
	bool green = false, grey = false;
	for (size_t i = 0; i + 2 < png.pixels.size(); i += 3) {
		const uint8_t *p = &png.pixels[i];
		green |= p[0] == 30 && p[1] == 150 && p[2] == 30;
		grey |= p[0] == 50 && p[1] == 50 && p[2] == 50;
	}
	EXPECT_TRUE(green && grey);
}

TEST_F(CliSharpness, ARegionWithoutAnEdgeIsRefusedInOneLine)
{
	visp_layout l;
	visp_scene_layout(kW, kH, &l);
	const struct {
		std::string edge;
		int status;
		const char *says;
	} cases[] = {
		{ std::to_string(l.flat.x + 8) + "," + std::to_string(l.flat.y + 8) + ",64,64", 1,
		  "no edge" },
		{ "600,400,100,100", 1, "not inside" },
		{ "1,2,0,4", 2, "a region is x,y,w,h" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.edge);
		EXPECT_EQ(sharpness(" --edge " + k.edge), k.status) << said();
		EXPECT_NE(error_.find(k.says), std::string::npos) << said();
		EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << said();
		EXPECT_EQ(output_, "") << said();
	}
}

} /* namespace */
} /* namespace e2e */
