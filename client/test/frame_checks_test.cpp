// SPDX-License-Identifier: MIT
/*
 * The frame checks (frame_checks.h) on frames made here, where the fault is
 * exactly what the test puts in: a dark frame with read noise passes, one
 * with light in a corner or structure does not; a smooth shading passes as
 * a flat field, one with a patch in it or clipped does not; frames of
 * zeros or of one value are no picture.
 */
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

#include "client/calib/frame_checks.h"

namespace
{

constexpr unsigned kW = 320, kH = 240, kFull = 1023;

tc::StatsRequest rawGeometry()
{
	tc::StatsRequest g;
	g.width = kW;
	g.height = kH;
	g.bits = 10;
	return g;
}

/* A raw frame of level(x, y) plus Gaussian noise of sigma, clipped to 10 bits. */
template <typename Level>
std::vector<uint8_t> rawFrame(Level level, double sigma)
{
	std::mt19937 random(7);
	std::normal_distribution<double> noise(0, sigma);
	std::vector<uint8_t> frame(size_t(kW) * kH * 2);
	for (unsigned y = 0; y < kH; y++)
		for (unsigned x = 0; x < kW; x++) {
			const double v = std::round(level(x, y) + noise(random));
			const unsigned s = unsigned(std::clamp(v, 0.0, double(kFull)));
			frame[2 * (size_t(y) * kW + x)] = uint8_t(s);
			frame[2 * (size_t(y) * kW + x) + 1] = uint8_t(s >> 8);
		}
	return frame;
}

/* The lens's shading: 1 at the centre, about 0.6 in the corners. */
double shading(unsigned x, unsigned y)
{
	const double dx = (x - kW / 2.0) / (kW / 2.0), dy = (y - kH / 2.0) / (kH / 2.0);
	return 1 / (1 + 0.33 * (dx * dx + dy * dy));
}

TEST(FrameChecks, ADarkFrameIsDarkAndEven)
{
	std::string error;
	EXPECT_TRUE(tc::checkDark(rawFrame([](unsigned, unsigned) { return 64.0; }, 1.5),
				  rawGeometry(), error))
		<< error;
	const struct {
		double (*level)(unsigned, unsigned);
		const char *says;
	} faults[] = {
		{ [](unsigned, unsigned) { return 400.0; },
		  "the dark frame is not dark: r has mean" },
		{ [](unsigned x, unsigned y) { return x < 40 && y < 30 ? 84.0 : 64.0; },
		  "the dark frame is not even: r about pixel 10,10" },
		{ [](unsigned x, unsigned) { return 60.0 + x / 32.0; },
		  "the dark frame is not even" },
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.says);
		EXPECT_FALSE(tc::checkDark(rawFrame(f.level, 1.5), rawGeometry(), error));
		EXPECT_EQ(error.rfind(f.says, 0), 0u) << error;
	}
	/* A pedestal of 200 of 10 bits is plausible, unless blc holds no more than 150. */
	const auto high = rawFrame([](unsigned, unsigned) { return 200.0; }, 1.5);
	EXPECT_TRUE(tc::checkDark(high, rawGeometry(), error, 4095)) << error;
	EXPECT_FALSE(tc::checkDark(high, rawGeometry(), error, 150));
	EXPECT_NE(error.find("up to 150 (the most blc level holds)"), std::string::npos) << error;
}

TEST(FrameChecks, AFlatFieldIsSmoothAndNotClipped)
{
	const double black[4] = { 64, 64, 64, 64 };
	std::string error;
	bool clipped = true;
	EXPECT_TRUE(tc::checkFlat(
		rawFrame([](unsigned x, unsigned y) { return 64 + 600 * shading(x, y); }, 5),
		rawGeometry(), black, error, &clipped))
		<< error;
	EXPECT_FALSE(clipped);
	/* A patch a fifth brighter than the shading around it. */
	EXPECT_FALSE(tc::checkFlat(rawFrame(
					   [](unsigned x, unsigned y) {
						   const bool patch = x >= 100 && x < 140 &&
								      y >= 80 && y < 120;
						   return 64 +
							  600 * shading(x, y) * (patch ? 1.2 : 1);
					   },
					   5),
				   rawGeometry(), black, error, &clipped));
	EXPECT_EQ(error.rfind("the flat field is not flat: ", 0), 0u) << error;
	EXPECT_FALSE(clipped);
	/* Clipped: the exposure is what is wrong. */
	EXPECT_FALSE(tc::checkFlat(
		rawFrame([](unsigned x, unsigned y) { return 64 + 1100 * shading(x, y); }, 5),
		rawGeometry(), black, error, &clipped));
	EXPECT_TRUE(clipped);
	EXPECT_EQ(error, "the flat field reaches full scale: lower the exposure or the light");
	/* Too little light over black. */
	EXPECT_FALSE(tc::checkFlat(
		rawFrame([](unsigned x, unsigned y) { return 64 + 20 * shading(x, y); }, 1.5),
		rawGeometry(), black, error, &clipped));
	EXPECT_EQ(error.rfind("the flat field is too dark: ", 0), 0u) << error;
}

TEST(FrameChecks, ZerosOrOneValueAreNoPicture)
{
	std::string error;
	tc::StatsRequest nv12;
	nv12.raw = false;
	nv12.width = kW;
	nv12.height = kH;
	const double black[4] = {};
	EXPECT_FALSE(tc::checkPicture(std::vector<uint8_t>(kW * kH * 3 / 2), nv12, error));
	EXPECT_EQ(error.rfind("the frame is all zeros", 0), 0u) << error;
	const auto constant = rawFrame([](unsigned, unsigned) { return 517.0; }, 0);
	EXPECT_FALSE(tc::checkFlat(constant, rawGeometry(), black, error));
	EXPECT_EQ(error, "every sample of the frame is 517: no picture from the sensor");
	EXPECT_FALSE(tc::checkDark(std::vector<uint8_t>(kW * kH * 2), rawGeometry(), error));
	EXPECT_EQ(error.rfind("the frame is all zeros", 0), 0u) << error;
	/* A frame shorter than its geometry is refused, not read past. */
	EXPECT_FALSE(tc::checkPicture(std::vector<uint8_t>(100, 1), rawGeometry(), error));
	EXPECT_NE(error.find("not the 153600 of a 320x240 raw frame"), std::string::npos) << error;
}

} /* namespace */
