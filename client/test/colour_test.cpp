// SPDX-License-Identifier: MIT
/*
 * The colour library against published values: the chart's reference tables
 * against the simulated camera's own (they must agree), sRGB primaries'
 * Lab values, the CIEDE2000 test pairs of Sharma, Wu and Dalal (2005), the
 * reference greys' lightness against the chart's published values, and the
 * measured areas of the patches inside the patches the simulator draws.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "client/calib/chart.h"
#include "client/calib/colour.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp/visp_tables.h"

namespace
{

TEST(Colour, ChartTablesAreTheSimulatorsOwn)
{
	ASSERT_EQ(tc::kChartPatches, unsigned(VISP_PATCHES));
	for (unsigned i = 0; i < tc::kChartPatches; i++)
		for (int c = 0; c < 3; c++) {
			EXPECT_EQ(tc::kChart[i].srgb[c], visp_chart_srgb[i][c]) << i;
			EXPECT_EQ(std::lround(tc::kChart[i].lab[c] * 100), visp_chart_lab[i][c])
				<< i;
		}
}

TEST(Colour, SrgbToLabGivesThePublishedValues)
{
	/* sRGB 8-bit -> Lab (D65), as tabulated for the sRGB primaries and greys. */
	const struct {
		tc::Vec3 srgb, lab;
	} cases[] = {
		{ { 255, 255, 255 }, { 100, 0, 0 } },
		{ { 0, 0, 0 }, { 0, 0, 0 } },
		{ { 255, 0, 0 }, { 53.2408, 80.0925, 67.2032 } },
		{ { 0, 255, 0 }, { 87.7347, -86.1827, 83.1793 } },
		{ { 0, 0, 255 }, { 32.2970, 79.1875, -107.8602 } },
		{ { 119, 119, 119 }, { 50.0, 0, 0 } }, /* 119: L* = 50.0 to within 0.1 */
	};
	for (const auto &c : cases) {
		const tc::Vec3 lab = tc::srgbToLab(c.srgb);
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR(lab[k], c.lab[k], 0.1) << c.srgb[0] << " " << c.srgb[1] << " "
							   << c.srgb[2] << " component " << k;
	}
	/* The transfer function and the matrix each undo their inverse, across the linear toe. */
	for (double v : { 0.0, 0.002, 0.0031308, 0.01, 0.2, 0.5, 1.0 }) {
		EXPECT_NEAR(tc::srgbDecode(tc::srgbEncode(v)), v, 1e-12) << v;
		const tc::Vec3 back = tc::xyzToLinear(tc::linearToXyz({ v, 1 - v, v / 2 }));
		EXPECT_NEAR(back[0], v, 1e-6);
		EXPECT_NEAR(back[1], 1 - v, 1e-6);
		EXPECT_NEAR(back[2], v / 2, 1e-6);
	}
}

TEST(Colour, Ciede2000MatchesThePublishedTestPairs)
{
	const struct {
		tc::Vec3 a, b;
		double de;
	} pairs[] = {
		{ { 50, 2.6772, -79.7751 }, { 50, 0, -82.7485 }, 2.0425 },
		{ { 50, 3.1571, -77.2803 }, { 50, 0, -82.7485 }, 2.8615 },
		{ { 50, 0, 0 }, { 50, -1, 2 }, 2.3669 },
		{ { 50, 2.5, 0 }, { 73, 25, -18 }, 27.1492 },
		{ { 50, 2.5, 0 }, { 61, -5, 29 }, 22.8977 },
		{ { 50, 2.5, 0 }, { 56, -27, -3 }, 31.9030 },
		{ { 50, 2.5, 0 }, { 58, 24, 15 }, 19.4535 },
		{ { 60.2574, -34.0099, 36.2677 }, { 60.4626, -34.1751, 39.4387 }, 1.2644 },
	};
	for (const auto &p : pairs) {
		EXPECT_NEAR(tc::deltaE2000(p.a, p.b), p.de, 1e-3) << p.de;
		EXPECT_NEAR(tc::deltaE2000(p.b, p.a), p.de, 1e-3) << p.de << " reversed";
	}
	EXPECT_EQ(tc::deltaE2000({ 40, 10, -5 }, { 40, 10, -5 }), 0);
}

TEST(Colour, ReferenceGreysAreNeutralAtTheirPublishedLightness)
{
	/*
	 * The published sRGB and Lab tables come from different measurements of
	 * the chart (their colours differ by 2.7 CIEDE2000 on average), which is
	 * why the references are the sRGB values' Lab; but a neutral's
	 * lightness does not depend on the white, so the greys' L* must agree,
	 * and their a*, b* under D65 must vanish (a wrong white point or matrix
	 * gives them colour).
	 */
	for (unsigned i = tc::kFirstGrey; i < tc::kChartPatches; i++) {
		const tc::Vec3 lab = tc::chartLab(i);
		EXPECT_NEAR(lab[0], tc::kChart[i].lab[0], 1.2) << tc::kChart[i].name;
		EXPECT_LT(tc::chroma(lab), 0.6) << tc::kChart[i].name;
	}
}

TEST(Colour, MeasuredAreasLieInsideTheDrawnPatches)
{
	for (auto size :
	     { std::pair(320u, 240u), std::pair(1920u, 1080u), std::pair(642u, 482u) }) {
		visp_layout l;
		visp_scene_layout(size.first, size.second, &l);
		tc::ChartCorners chart{ l.chart.x, l.chart.y, l.chart.x + l.chart.w,
					l.chart.y + l.chart.h };
		const auto areas = tc::chartPatches(chart);
		for (unsigned i = 0; i < tc::kChartPatches; i++) {
			const visp_rect &p = l.patch[i];
			const tc::Region &a = areas[i];
			EXPECT_GE(a.x, p.x) << size.first << " patch " << i;
			EXPECT_GE(a.y, p.y) << size.first << " patch " << i;
			EXPECT_LE(a.x + a.width, p.x + p.w) << size.first << " patch " << i;
			EXPECT_LE(a.y + a.height, p.y + p.h) << size.first << " patch " << i;
			EXPECT_GE(a.width * a.height * 3, p.w * p.h) << "a good part of the patch";
		}
	}
	std::string error;
	tc::ChartCorners c;
	EXPECT_TRUE(tc::parseChart("10,20,110,90", 320, 240, c, error)) << error;
	EXPECT_EQ(c.x1, 110u);
	for (const char *bad : { "10,20,15,90", "10,20,110,250", "1,2,3", "a,b,c,d" })
		EXPECT_FALSE(tc::parseChart(bad, 320, 240, c, error)) << bad;
}

} /* namespace */
