// SPDX-License-Identifier: MIT
/*
 * The white-balance curve on the spectral camera: fitted to the D5100's
 * grey patches under A, FL11 and D65, it finds the temperature of
 * blackbody and daylight lights from 2500 to 7500 K, from the greys alone
 * and from a frame's cells with coloured ones mixed in, which its bounds
 * reject; the blend of the neighbouring tables; the inputs refused.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/calib/wb_curve.h"
#include "client/test/chart_under_light.h"

namespace
{

using calib_test::Scene;
using calib_test::SpectralCamera;

const std::vector<double> kTables = { 2856, 3999, 6504 };

struct Fitted {
	SpectralCamera camera{ "D5100" };
	tc::WbCurve curve;
	std::string error;
	bool ok = false;

	Fitted()
	{
		std::vector<tc::GreyLight> lights;
		for (const char *name : { "A", "FL11", "D65" }) {
			const Scene s = camera.scene(name);
			lights.push_back(
				{ s.kelvin, { s.raw.begin() + tc::kFirstGrey, s.raw.end() } });
		}
		ok = tc::fitWbCurve(lights, tc::WbCurveOptions(), curve, error);
	}
};

const Fitted &fitted()
{
	static const Fitted f;
	return f;
}

tc::WbPoint pointOf(const tc::Vec3 &rgb)
{
	return { rgb[0] / rgb[1], rgb[2] / rgb[1], 1 };
}

std::vector<std::string> blackbodyAndDaylight()
{
	std::vector<std::string> names;
	for (int k = 2500; k <= 7500; k += 250)
		names.push_back("BB" + std::to_string(k));
	for (int k = 4000; k <= 7500; k += 250)
		names.push_back("DL" + std::to_string(k));
	return names;
}

/* How far gains leave a white from grey: the larger of |r/g - 1|, |b/g - 1|. */
double tint(const tc::Vec3 &white, const double gains[3])
{
	return std::max(std::fabs(white[0] * gains[0] / white[1] - 1),
			std::fabs(white[2] * gains[2] / white[1] - 1));
}

TEST(WbCurve, FindsTheTemperatureFromTheGreys)
{
	const Fitted &f = fitted();
	ASSERT_TRUE(f.ok) << f.error;
	std::printf("bounds: %.3f greener, %.3f the other side\n", f.curve.above, f.curve.below);
	for (const std::string &name : blackbodyAndDaylight()) {
		const Scene s = f.camera.scene(name);
		std::vector<tc::WbPoint> points;
		for (unsigned p = tc::kFirstGrey; p < tc::kChartPatches; p++)
			points.push_back(pointOf(s.raw[p]));
		tc::WbEstimate e;
		std::string error;
		ASSERT_TRUE(tc::estimateWb(f.curve, points, kTables, e, error)) << name << error;
		tc::Vec3 white; /* a perfect white's camera colour under the light */
		for (unsigned k = 0; k < 3; k++)
			white[k] = s.raw[0][k] / s.balanced[0][k];
		std::printf("| %s | %.0f | %.0f | %+.0f | %.1f%% | %.1f%% |\n", name.c_str(),
			    s.kelvin, e.kelvin, e.kelvin - s.kelvin, 100 * tint(white, e.gains),
			    100 * tint(white, e.pointGains));
		EXPECT_NEAR(e.kelvin, s.kelvin, 150) << name;
		EXPECT_EQ(e.keptCount, points.size()) << name;
	}
}

/*
 * A frame's cells: the greys at several exposures, their ratios off by up
 * to 1.5% (noise), and twelve coloured cells (the chart's orange to cyan),
 * which must all fall outside the bounds.
 */
TEST(WbCurve, FindsTheTemperatureFromAFramesCells)
{
	const Fitted &f = fitted();
	ASSERT_TRUE(f.ok) << f.error;
	for (const char *name : { "BB2500", "BB3500", "BB5000", "BB7500", "DL4500", "DL7500" }) {
		const Scene s = f.camera.scene(name);
		std::vector<tc::WbPoint> cells;
		for (unsigned i = 0; i < 48; i++) {
			tc::WbPoint p = pointOf(s.raw[tc::kFirstGrey + i % 6]);
			p.rg *= 1 + 0.015 * std::sin(1.3 * i);
			p.bg *= 1 + 0.015 * std::cos(2.1 * i);
			cells.push_back(p);
		}
		const std::size_t greys = cells.size();
		for (unsigned patch = 6; patch < tc::kFirstGrey; patch++)
			cells.push_back(pointOf(s.raw[patch]));
		tc::WbEstimate e;
		std::string error;
		ASSERT_TRUE(tc::estimateWb(f.curve, cells, kTables, e, error)) << name << error;
		EXPECT_NEAR(e.kelvin, s.kelvin, 150) << name;
		EXPECT_EQ(e.keptCount, greys) << name;
		for (std::size_t i = greys; i < cells.size(); i++)
			EXPECT_FALSE(e.kept[i]) << name << " patch " << i - greys + 6;
		std::printf("%s: %.0f K from %u of %zu cells\n", name, e.kelvin, e.keptCount,
			    cells.size());
	}
}

/* Two neighbouring tables whose weights, in mired, give the temperature (clamped at the ends). */
TEST(WbCurve, BlendsTheNeighbouringTables)
{
	std::vector<double> mireds;
	for (double k : kTables)
		mireds.push_back(tc::mired(k));
	for (double kelvin : { 2000.0, 2856.0, 3400.0, 3999.0, 5000.0, 6504.0, 9000.0 }) {
		const tc::Blend b = tc::blendAt(mireds, kelvin);
		ASSERT_LT(b.upper, kTables.size()) << kelvin;
		EXPECT_TRUE(b.upper == b.lower || b.upper == b.lower + 1) << kelvin;
		EXPECT_GE(b.lowerWeight, 0) << kelvin;
		EXPECT_GE(b.upperWeight, 0) << kelvin;
		EXPECT_NEAR(b.lowerWeight + b.upperWeight, 1, 1e-12) << kelvin;
		const double expected =
			std::clamp(tc::mired(kelvin), mireds.back(), mireds.front());
		EXPECT_NEAR(b.lowerWeight * mireds[b.lower] + b.upperWeight * mireds[b.upper],
			    expected, 1e-9)
			<< kelvin;
	}
	const tc::Blend b = tc::blendAt(mireds, 5000);
	EXPECT_EQ(b.lower, 1u);
	EXPECT_EQ(b.upper, 2u);
}

TEST(WbCurve, RefusesWhatCannotBeFitted)
{
	const Fitted &f = fitted();
	ASSERT_TRUE(f.ok) << f.error;
	const Scene s = f.camera.scene("D65");
	const std::vector<tc::Vec3> greys(s.raw.begin() + tc::kFirstGrey, s.raw.end());
	tc::WbCurve curve;
	std::string error;
	tc::WbCurveOptions cubic, flat;
	cubic.degree = 4;
	flat.degree = 0;
	const std::vector<tc::GreyLight> one = { { 6504, greys } };
	const std::vector<tc::GreyLight> close = { { 6504, greys }, { 6530, greys } };
	const std::vector<tc::GreyLight> black = { { 2856, { { 0, 0, 0 } } }, { 6504, greys } };
	const std::vector<tc::GreyLight> two = { { 2856, greys }, { 6504, greys } };
	EXPECT_FALSE(tc::fitWbCurve(one, {}, curve, error));
	EXPECT_FALSE(tc::fitWbCurve(close, {}, curve, error));
	EXPECT_FALSE(tc::fitWbCurve(black, {}, curve, error));
	EXPECT_FALSE(tc::fitWbCurve(two, cubic, curve, error));
	EXPECT_FALSE(tc::fitWbCurve(two, flat, curve, error));

	tc::WbEstimate e;
	std::vector<tc::WbPoint> coloured;
	for (unsigned patch = 6; patch < tc::kFirstGrey; patch++)
		coloured.push_back(pointOf(s.raw[patch]));
	coloured.push_back({ 0, 1, 1 });
	coloured.push_back({ NAN, 1, 1 });
	coloured.push_back({ 1, 1, 0 }); /* a grey of no weight */
	EXPECT_FALSE(tc::estimateWb(f.curve, coloured, kTables, e, error));
	EXPECT_NE(error, "");
	const std::vector<tc::WbPoint> grey = { pointOf(greys[0]) };
	EXPECT_FALSE(tc::estimateWb(f.curve, grey, {}, e, error));
	EXPECT_FALSE(tc::estimateWb(f.curve, grey, { 6504, 2856 }, e, error));
	EXPECT_TRUE(tc::estimateWb(f.curve, grey, { 6504 }, e, error)) << error;
}

} /* namespace */
