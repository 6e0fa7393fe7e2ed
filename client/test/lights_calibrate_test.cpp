/* SPDX-License-Identifier: MIT */
/*
 * The distance from the white-balance curve's points as the board measures
 * it (r/g, b/g, negative on the origin's side: less r and b, the green side
 * its bound.side green holds): the bounds calibrate lights sets depend on
 * the side being the board's.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "client/calib/lights_calibrate.h"

namespace
{

TEST(CurveDistance, SignedAsTheBoardMeasuresIt)
{
	/* A warm point (r/g 1.2, b/g 0.4) to a cool one (0.5, 1.0). */
	const std::vector<double> rg = { 1.2, 0.8, 0.5 }, bg = { 0.4, 0.6, 1.0 };
	const struct {
		double x, y, distance;
	} cases[] = {
		{ 0.8, 0.6, 0 },	 /* on a point */
		{ 0.72, 0.54, -0.1 },	 /* 10% less of both: the green side */
		{ 0.88, 0.66, +0.0894 }, /* 10% more: the other side, nearest the first segment */
		{ 1.3, 0.3, -std::sqrt(0.02) }, /* past the warm end, below its line: to the end */
		{ 0.65, 0.8, 0 },		/* on the second segment */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
		EXPECT_NEAR(tc::curveDistance(rg, bg, c.x, c.y), c.distance, 2e-3);
	}
}

} /* namespace */
