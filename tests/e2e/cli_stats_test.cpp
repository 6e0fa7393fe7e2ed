/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's frame statistics on the simulated camera: a dark frame's
 * per-channel means are the sensor's pedestals (made distinct here, so a
 * channel taken for another shows), and a flat field's corner is darker
 * than its centre, as the lens's vignetting says. And a raw download saved
 * as DNG reads back, with an independent reader, as the sensor's size,
 * pattern and levels over the very samples of the raw file; "calibrate
 * black" turns a dark frame into the blc level values and sets them, the
 * rest of the block untouched. Frames are 320 x 240.
 */
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 320, kH = 240;

class CliStats : public Cli
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		Cli::SetUp();
		smallFrames(driver(), kW, kH);
	}

	void scene(sim::SceneKind kind, const uint16_t (&pedestal)[4] = { 64, 64, 64, 64 })
	{
		sim::SceneSettings s;
		s.kind = kind;
		std::copy(pedestal, pedestal + 4, s.sensor.pedestal);
		driver().setScene(s);
	}

	/* The mean of each channel row of a stats table, by name. */
	std::map<std::string, double> means(const std::string &table)
	{
		std::map<std::string, double> out;
		std::istringstream in(table);
		std::string name, line;
		std::getline(in, line); /* the header */
		while (std::getline(in, line) && !line.empty()) {
			std::istringstream row(line);
			double samples = 0, mean = 0;
			row >> name >> samples >> mean;
			out[name] = mean;
		}
		return out;
	}

	std::string geometry() const
	{
		return " --width " + std::to_string(kW) + " --height " + std::to_string(kH);
	}
};

TEST_F(CliStats, DarkFrameMeansAreThePedestals)
{
	const uint16_t pedestal[4] = { 56, 64, 72, 80 };
	scene(sim::SceneKind::Dark, pedestal);
	ASSERT_EQ(run("stats --capture raw" + geometry()), 0) << said();
	auto m = means(output_);
	const char *names[] = { "r", "gr", "gb", "b" };
	for (int c = 0; c < 4; c++)
		EXPECT_NEAR(m[names[c]], pedestal[c], 1.0) << names[c] << "\n" << output_;

	/* The same frame saved, then read from the file, region by region. */
	ASSERT_EQ(run("raw -o dark.raw" + geometry()), 0) << said();
	ASSERT_EQ(run("stats dark.raw --raw --roi 1,1,100,50 --histogram 8" + geometry()), 0)
		<< said();
	m = means(output_);
	for (int c = 0; c < 4; c++)
		EXPECT_NEAR(m[names[c]], pedestal[c], 1.0) << names[c] << "\n" << output_;
	EXPECT_NE(output_.find("histogram"), std::string::npos) << output_;
}

TEST_F(CliStats, FlatFieldCornerIsDarkerThanItsCentre)
{
	scene(sim::SceneKind::Flat);
	ASSERT_EQ(run("raw -o flat.raw" + geometry()), 0) << said();
	ASSERT_EQ(run("stats flat.raw --raw --roi 0,0,32,24" + geometry()), 0) << said();
	auto corner = means(output_);
	ASSERT_EQ(run("stats flat.raw --raw --roi 144,108,32,24" + geometry()), 0) << said();
	auto centre = means(output_);
	/* V = 1 - 0.4 r^2 / R^2: about 0.65 of the centre's signal (above the pedestal) there. */
	for (const char *c : { "r", "gr", "gb", "b" }) {
		const double ratio = (corner[c] - 64) / (centre[c] - 64);
		EXPECT_GT(ratio, 0.55) << c << " " << ratio;
		EXPECT_LT(ratio, 0.75) << c;
	}

	ASSERT_EQ(run("stats --capture nv12 --json" + geometry()), 0) << said();
	EXPECT_NE(output_.find("\"channel\": \"Y\""), std::string::npos) << output_;
	EXPECT_NE(run("stats flat.raw --nv12" + geometry()), 0) << "a raw file is no NV12 frame";
}

TEST_F(CliStats, RawDownloadSavedAsDng)
{
	scene(sim::SceneKind::Chart);
	ASSERT_EQ(run("raw -o chart.raw --dng chart.dng --black 60,62,64,66" + geometry()), 0)
		<< said();
	EXPECT_NE(output_.find("DNG saved to chart.dng"), std::string::npos) << output_;
	std::string read;
	FILE *pipe = popen(
		("python3 " TS_READ_DNG " " + path("chart.dng") + " " + path("chart.raw") + " 2>&1")
			.c_str(),
		"r");
	ASSERT_TRUE(pipe);
	char chunk[512];
	for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
		read.append(chunk, n);
	ASSERT_EQ(pclose(pipe), 0) << read;
	for (const char *line :
	     { "size 320 240\n", "cfa 0 1 1 2\n", "black 60 62 64 66\n", "white 1023\n",
	       "dng_version 1 4 0 0\n", "samples equal\n", "|blc.level = 0 0 0 0|", "|sensor 0|" })
		EXPECT_NE(read.find(line), std::string::npos) << line << " in\n" << read;

	EXPECT_EQ(run("raw --dng chart.dng --black 1024" + geometry()), 2) << said();
	EXPECT_EQ(run("nv12 --dng chart.dng" + geometry()), 2) << said();
}

TEST_F(CliStats, CalibrateBlackSetsThePedestalsIntoBlc)
{
	const uint16_t pedestal[4] = { 56, 64, 72, 80 };
	scene(sim::SceneKind::Dark, pedestal);
	const tc::Module blc = *tc::findModule("blc");
	auto blcNow = [&] {
		tc::Client client = connect();
		auto got = client.get(blc.getMode, 256);
		EXPECT_TRUE(got) << client.error();
		return got ? *got : std::vector<uint8_t>();
	};
	const std::vector<uint8_t> before = blcNow();
	ASSERT_EQ(run("calibrate black" + geometry()), 0) << said();
	EXPECT_NE(output_.find("blc level (r gr gb b): 56 64 72 80\n"), std::string::npos)
		<< output_;
	EXPECT_TRUE(blcNow() == before) << "without --apply nothing is set";

	ASSERT_EQ(run("calibrate black --apply" + geometry()), 0) << said();
	EXPECT_NE(output_.find("blc: status 2"), std::string::npos) << output_;
	std::vector<uint8_t> after = blcNow(), expected = before;
	for (int c = 0; c < 4; c++) {
		expected[c * 2] = uint8_t(pedestal[c]);
		expected[c * 2 + 1] = 0;
	}
	ASSERT_EQ(after.size(), expected.size());
	EXPECT_TRUE(std::equal(after.begin(), after.end() - 1, expected.begin()))
		<< "the level field changed and nothing else";

	EXPECT_EQ(run("calibrate white" + geometry()), 2) << said();
}

} /* namespace */
} /* namespace e2e */
