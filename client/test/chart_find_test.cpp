// SPDX-License-Identifier: MIT
/*
 * Finding the chart in frames of the simulated camera rendered here (no
 * board), 1920 x 1080 raw and NV12: at the default place, moved to three
 * positions, at two scales (down to a tenth of the frame's width), turned 8
 * degrees both ways and tilted. The corners must come within 2 pixels of
 * the truth, computed here from the placement as the scene describes it;
 * a flat field and a capped lens hold no chart; given corners are taken
 * when they hold the chart and refused, naming both, when they do not.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "client/calib/chart_find.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"

namespace
{

constexpr unsigned kW = 1920, kH = 1080, kBits = 10;

struct Placement {
	const char *name;
	double x, y, scale, degrees, tilt; /* centre in shares of the frame; scale 0: the default */
};

visp_chart_place placeOf(const Placement &p)
{
	if (!p.scale)
		return {};
	return { 1,
		 uint32_t(std::lround(p.x * 65536)),
		 uint32_t(std::lround(p.y * 65536)),
		 uint32_t(std::lround(p.scale * 4096)),
		 int32_t(std::lround(p.degrees * 10)),
		 int32_t(std::lround(p.tilt * 4096)) };
}

/* The chart's corners from the placement: 38/64 x 40/64 of the frame scaled, tilted, turned. */
std::array<double, 8> truth(const Placement &p)
{
	if (!p.scale) {
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		const double x0 = l.chart.x, y0 = l.chart.y, x1 = x0 + l.chart.w,
			     y1 = y0 + l.chart.h;
		return { x0, y0, x1, y0, x1, y1, x0, y1 };
	}
	const double w = kW * 38.0 / 64 * p.scale, h = kH * 40.0 / 64 * p.scale;
	const double a = p.degrees * M_PI / 180, su[4] = { -1, 1, 1, -1 }, sv[4] = { -1, -1, 1, 1 };
	std::array<double, 8> out;
	for (int i = 0; i < 4; i++) {
		const double u = su[i] * w / 2, v = sv[i] * h / 2, d = 1 - p.tilt * v / h;
		const double pu = u / d, qv = v / d;
		out[size_t(2 * i)] = p.x * kW + pu * std::cos(a) - qv * std::sin(a);
		out[size_t(2 * i + 1)] = p.y * kH + pu * std::sin(a) + qv * std::cos(a);
	}
	return out;
}

sim::SceneSettings scene(sim::SceneKind kind, const visp_chart_place &place = {})
{
	sim::SceneSettings s;
	s.kind = kind;
	s.palette = spectral::blackbodyPalette(4000);
	s.chart = place;
	return s;
}

std::vector<uint8_t> raw(const sim::SceneSettings &s)
{
	sim::ModuleStores stores = sim::untunedStores();
	visp_stores view = sim::storesView(stores);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	return sim::renderRaw(s, kW, kH, kBits, shot);
}

std::vector<uint8_t> nv12(const sim::SceneSettings &s)
{
	return sim::renderNv12(raw(s), {}, s, kW, kH, kBits, sim::untunedStores());
}

double worstCorner(const std::array<double, 8> &found, const std::array<double, 8> &want)
{
	double worst = 0;
	for (size_t i = 0; i < 4; i++)
		worst = std::max(worst, std::hypot(found[2 * i] - want[2 * i],
						   found[2 * i + 1] - want[2 * i + 1]));
	return worst;
}

const Placement kPlacements[] = {
	{ "default", 0, 0, 0, 0, 0 },
	{ "top left, half size", 0.28, 0.3, 0.5, 0, 0 },
	{ "bottom right, half size", 0.7, 0.66, 0.5, 0, 0 },
	{ "centre, a tenth of the width", 0.5, 0.45, 0.1 / (38.0 / 64), 0, 0 },
	{ "large", 0.5, 0.5, 1.4, 0, 0 },
	{ "turned 8 degrees", 0.48, 0.52, 0.8, 8, 0 },
	{ "turned -8 degrees, tilted", 0.55, 0.5, 0.7, -8, 0.12 },
};

TEST(ChartFind, FindsTheChartWithin2PixelsOfItsCorners)
{
	for (const Placement &p : kPlacements) {
		const sim::SceneSettings s = scene(sim::SceneKind::Chart, placeOf(p));
		const std::array<double, 8> want = truth(p);
		const std::vector<uint8_t> r = raw(s), n = nv12(s);
		const tc::ChartFind inRaw = tc::findChartRaw(r, kW, kH, kBits, "RGGB");
		const tc::ChartFind inNv12 = tc::findChartNv12(n, kW, kH);
		for (const tc::ChartFind *f : { &inRaw, &inNv12 }) {
			const char *which = f == &inRaw ? "raw" : "NV12";
			ASSERT_TRUE(f->found)
				<< p.name << ", " << which << ": " << tc::noChartText(*f);
			EXPECT_LE(worstCorner(f->corners, want), 2.0)
				<< p.name << ", " << which << ": " << tc::chartFindText(*f);
			std::printf(
				"%-32s %-4s corner error %.2f px, confidence %.2f, %u patches\n",
				p.name, which, worstCorner(f->corners, want), f->confidence,
				f->patches);
		}
	}
}

TEST(ChartFind, AFlatFieldOrACappedLensHoldsNoChart)
{
	for (sim::SceneKind kind : { sim::SceneKind::Flat, sim::SceneKind::Dark }) {
		const sim::SceneSettings s = scene(kind);
		const tc::ChartFind inRaw = tc::findChartRaw(raw(s), kW, kH, kBits, "RGGB");
		EXPECT_FALSE(inRaw.found) << tc::chartFindText(inRaw);
		EXPECT_LT(inRaw.confidence, tc::kChartConfidence);
		const tc::ChartFind inNv12 = tc::findChartNv12(nv12(s), kW, kH);
		EXPECT_FALSE(inNv12.found) << tc::chartFindText(inNv12);
	}
	EXPECT_EQ(tc::noChartText(tc::ChartFind()), "no chart found (confidence 0.00)");
}

TEST(ChartFind, GivenCornersAreCheckedAgainstTheChartFound)
{
	const Placement moved{ "", 0.6, 0.55, 0.6, 0, 0 };
	const tc::ChartFind f = tc::findChartRaw(raw(scene(sim::SceneKind::Chart, placeOf(moved))),
						 kW, kH, kBits, "RGGB");
	ASSERT_TRUE(f.found);
	const std::array<double, 8> t = truth(moved);
	std::string error;
	tc::ChartCorners right{ unsigned(std::lround(t[0])) + 3, unsigned(std::lround(t[1])) - 2,
				unsigned(std::lround(t[4])) - 4, unsigned(std::lround(t[5])) + 1 };
	EXPECT_TRUE(tc::checkChart(right, "--chart", f, error)) << error;

	/* Inside the frame and over part of the chart, but not its corners. */
	const tc::ChartCorners wrong{ 300, 300, 1500, 900 };
	EXPECT_FALSE(tc::checkChart(wrong, "--chart 300,300,1500,900", f, error));
	EXPECT_EQ(error.rfind(
			  "--chart 300,300,1500,900 does not hold the chart: its corners are "
			  "300.0,300.0 1500.0,300.0 1500.0,900.0 300.0,900.0, the chart found at ",
			  0),
		  0u)
		<< error;

	/* No chart in the frame: given corners are refused too. */
	const tc::ChartFind none =
		tc::findChartRaw(raw(scene(sim::SceneKind::Flat)), kW, kH, kBits, "RGGB");
	EXPECT_FALSE(tc::checkChart(right, "--chart", none, error));
	EXPECT_EQ(error.rfind("--chart: no chart found (confidence ", 0), 0u) << error;
}

} /* namespace */
