/* SPDX-License-Identifier: MIT */
/*
 * The white balance by the light and the tables per colour temperature
 * (sim/isp/visp_awb.h): the matrix is a continuous function of the
 * temperature, that table at a table's temperature and the end tables
 * beyond; a temperature given by hand picks exactly its table and curve
 * point; the colour tables scale r and b by their ratios; the pipeline
 * renders with the matrix and the tables of its temperature; and on flat grey
 * frames of the simulated sensor under known lights, with a curve made from
 * its greys, the estimate lands near the light, while blocks off the curve,
 * clipped or dark are left out. Frames are 320 x 240.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "sim/isp/visp_awb.h"
#include "sim/isp_tuning.h"
#include "sim/scene_frames.h"
#include "sim/spectral/palette.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using sim::ModuleStores;

constexpr unsigned kW = 320, kH = 240, kBits = 10, kPedestal = 64;

visp_awb decide(const ModuleStores &st)
{
	visp_stores view = sim::storesView(st);
	visp_awb d;
	visp_awb_decide(&view, nullptr, &d);
	return d;
}

std::array<int32_t, 9> matrixOf(const ModuleStores &st)
{
	visp_stores view = sim::storesView(st);
	visp_awb d = decide(st);
	std::array<int32_t, 9> m{};
	visp_awb_matrix(&view, &d, m.data());
	return m;
}

/* Three ccm tables at 2850, 4150 and 6500 K, each element distinct from the others'. */
constexpr unsigned kTableKelvin[3] = { 2850, 4150, 6500 };

int tableCode(unsigned t, unsigned k)
{
	return (k % 4 == 0 ? 1024 : 0) + int(t * 300) - int(k * 40);
}

ModuleStores withCcmTables()
{
	ModuleStores st = sim::untunedStores();
	sim::putLe16(st[VPIX_ID_CCM], VISP_CCM_TABLE_COUNT, 3);
	for (unsigned t = 0; t < 3; t++) {
		sim::putLe16(st[VPIX_ID_CCM], VISP_CCM_TABLE_KELVIN_AT(t), int(kTableKelvin[t]));
		for (unsigned k = 0; k < 9; k++)
			sim::putLe16(st[VPIX_ID_CCM], VISP_CCM_TABLE_M_AT(t, k), tableCode(t, k));
	}
	return st;
}

void byHand(ModuleStores &st, unsigned kelvin)
{
	sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_KELVIN, int(kelvin));
}

TEST(AwbTables, MatrixIsContinuousInTemperatureAndClampedAtTheEnds)
{
	ModuleStores st = withCcmTables();
	std::array<int32_t, 9> before{};
	for (unsigned kelvin = 1500; kelvin <= 12000; kelvin += 10) {
		byHand(st, kelvin);
		std::array<int32_t, 9> m = matrixOf(st);
		/* 10 K moves an element by at most 1.2% of its change between tables (300 codes).
		 */
		if (kelvin > 1500) {
			for (unsigned k = 0; k < 9; k++)
				ASSERT_LE(std::abs(m[k] - before[k]), 4) << kelvin << " K, " << k;
		}
		before = m;
		const unsigned end = kelvin <= 2850 ? 0 : kelvin >= 6500 ? 2 : 3;
		for (unsigned t = 0; t < 3; t++) {
			if (t != end && kelvin != kTableKelvin[t])
				continue;
			for (unsigned k = 0; k < 9; k++)
				ASSERT_EQ(m[k], tableCode(t, k)) << kelvin << " K, " << k;
		}
	}
	/* Without tables in use, the matrix field alone, whatever the temperature. */
	sim::putLe16(st[VPIX_ID_CCM], VISP_CCM_TABLE_COUNT, 0);
	sim::putLe16(st[VPIX_ID_CCM], VISP_CCM_MATRIX, 1500);
	EXPECT_EQ(matrixOf(st)[0], 1500);
}

/* Curve points: kelvin, r/g and b/g in Q12. */
struct Point {
	unsigned kelvin;
	int rg, bg;
};

void putCurve(ModuleStores &st, const std::vector<Point> &curve)
{
	Bytes &awb = st[VPIX_ID_AWB];
	sim::putLe16(awb, VISP_AWB_MODE, 2);
	sim::putLe16(awb, VISP_AWB_CURVE_COUNT, int(curve.size()));
	for (size_t i = 0; i < curve.size(); i++) {
		sim::putLe16(awb, VISP_AWB_CURVE_KELVIN + 2 * i, int(curve[i].kelvin));
		sim::putLe16(awb, VISP_AWB_CURVE_RG + 2 * i, curve[i].rg);
		sim::putLe16(awb, VISP_AWB_CURVE_BG + 2 * i, curve[i].bg);
	}
}

TEST(AwbTables, TemperatureByHandPicksExactlyItsTableAndCurvePoint)
{
	ModuleStores st = withCcmTables();
	putCurve(st, { { 2850, 8000, 2000 }, { 4150, 6000, 3000 }, { 6500, 4096, 4800 } });
	const struct {
		unsigned kelvin;
		unsigned low, high, weightHigh; /* the ccm tables and the high one's weight */
		unsigned gainR, gainB;		/* Q10 */
	} cases[] = {
		{ 4150, 1, 1, 0, 4194304 / 6000, 4194304 / 3000 },
		{ 6500, 2, 2, 0, 1024, 4194304 / 4800 },
		{ 9000, 2, 2, 0, 1024, 4194304 / 4800 },
		{ 2000, 0, 0, 0, 4194304 / 8000, 4194304 / 2000 },
		/* halfway in mired between 2850 and 4150 K: 1e6 / ((1e6/2850 + 1e6/4150) / 2) */
		{ 3379, 0, 1, 2048, 4194304 / 7000, 4194304 / 2500 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kelvin);
		byHand(st, c.kelvin);
		visp_awb d = decide(st);
		EXPECT_EQ(d.source, unsigned(VISP_AWB_BY_HAND));
		EXPECT_EQ(d.kelvin, c.kelvin);
		EXPECT_EQ(d.ccm_table[0], c.low);
		EXPECT_EQ(d.ccm_table[1], c.high);
		EXPECT_NEAR(d.ccm_weight[1], c.weightHigh, 4);
		EXPECT_EQ(d.ccm_weight[0] + d.ccm_weight[1], 4096u);
		EXPECT_NEAR(d.gain[VISP_R], c.gainR, 2);
		EXPECT_NEAR(d.gain[VISP_B], c.gainB, 2);
		EXPECT_EQ(d.gain[VISP_GR], 1024u);
	}
	/* Manual white balance with no temperature: nothing decided, the tables rest. */
	sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_MODE, 0);
	byHand(st, 0);
	EXPECT_EQ(decide(st).source, unsigned(VISP_AWB_NONE));
	EXPECT_EQ(matrixOf(st)[0], 1024);
}

/* gr's grid 2, r's 3 (resting under tables), tables at 3000 K (ratios 1, 1) and 6000 K (1.5, 0.5).
 */
ModuleStores colourTableStores()
{
	ModuleStores st = sim::untunedStores();
	Bytes &lsc = st[VPIX_ID_LSC];
	for (unsigned i = 0; i < VISP_LSC_ROWS * VISP_LSC_COLS; i++) {
		sim::putLe16(lsc, VISP_LSC_OFFSET(VISP_R, 0, 0) + 2 * i, 3000);
		sim::putLe16(lsc, VISP_LSC_OFFSET(VISP_GR, 0, 0) + 2 * i, 2048);
	}
	sim::putLe16(lsc, VISP_LSC_TABLE_COUNT, 2);
	const unsigned kelvin[2] = { 3000, 6000 };
	const int ratio[2] = { 1024, 1536 };
	for (unsigned t = 0; t < 2; t++) {
		sim::putLe16(lsc, VISP_LSC_TABLE_KELVIN + 2 * t, int(kelvin[t]));
		for (unsigned i = 0; i < VISP_LSC_CROWS * VISP_LSC_CCOLS; i++) {
			sim::putLe16(lsc, VISP_LSC_TABLE_AT(VISP_LSC_TABLE_R, t, 0, 0) + 2 * i,
				     ratio[t]);
			sim::putLe16(lsc, VISP_LSC_TABLE_AT(VISP_LSC_TABLE_B, t, 0, 0) + 2 * i,
				     2048 - ratio[t]);
		}
	}
	return st;
}

TEST(AwbTables, ColourTablesScaleRedAndBlueByTheirRatiosOverGreensGrid)
{
	ModuleStores st = colourTableStores();
	/* 4000 K lies halfway in mired between 3000 and 6000 K. */
	const struct {
		unsigned kelvin;
		int r, b;
	} cases[] = { { 0, 3000, 1024 },    { 2000, 2048, 2048 }, { 3000, 2048, 2048 },
		      { 4000, 2560, 1536 }, { 6000, 3072, 1024 }, { 10000, 3072, 1024 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kelvin);
		byHand(st, c.kelvin);
		visp_stores view = sim::storesView(st);
		visp_awb d = decide(st);
		std::vector<uint16_t> grid(4 * VISP_LSC_ROWS * VISP_LSC_COLS);
		visp_awb_shading(&view, &d, grid.data());
		const size_t n = VISP_LSC_ROWS * VISP_LSC_COLS;
		for (size_t i : { size_t(0), n / 2, n - 1 }) { /* a corner, the centre, a corner */
			EXPECT_NEAR(grid[VISP_R * n + i], c.r, 2) << i;
			EXPECT_NEAR(grid[VISP_B * n + i], c.b, 2) << i; /* b's grid is untuned: 1 */
			EXPECT_EQ(grid[VISP_GR * n + i], 2048) << i;
		}
	}
}

/* A flat grey under a blackbody of kelvin. */
sim::SceneSettings flatScene(unsigned kelvin)
{
	sim::SceneSettings s;
	s.kind = sim::SceneKind::Flat;
	s.palette = spectral::blackbodyPalette(kelvin);
	return s;
}

Bytes flatFrame(unsigned kelvin)
{
	const ModuleStores st = sim::untunedStores();
	visp_stores view = sim::storesView(st);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	return sim::renderRaw(flatScene(kelvin), kW, kH, kBits, shot);
}

unsigned sampleAt(const Bytes &raw, unsigned x, unsigned y)
{
	size_t i = (size_t(y) * kW + x) * 2;
	return raw[i] | raw[i + 1] << 8;
}

void putSample(Bytes &raw, unsigned x, unsigned y, unsigned v)
{
	size_t i = (size_t(y) * kW + x) * 2;
	raw[i] = uint8_t(v);
	raw[i + 1] = uint8_t(v >> 8);
}

visp_awb rendered(const Bytes &raw, const ModuleStores &st)
{
	visp_awb d{};
	EXPECT_FALSE(
		sim::renderNv12(raw, Bytes(), sim::SceneSettings(), kW, kH, kBits, st, &d).empty());
	return d;
}

/*
 * A grey's r/g and b/g (Q12) as the white balance's statistics see it
 * under the stores: the mean of every block, with the bounds wide open.
 */
Point greyOf(unsigned kelvin, ModuleStores st)
{
	putCurve(st, { { 2000, 8192, 1024 }, { 10000, 2048, 8192 } });
	for (size_t at : { VISP_AWB_BOUND_SIDE, VISP_AWB_BOUND_SIDE + 2 })
		sim::putLe16(st[VPIX_ID_AWB], at, 65535);
	for (size_t at : { VISP_AWB_BOUND_KELVIN, VISP_AWB_BOUND_KELVIN + 2 })
		sim::putLe16(st[VPIX_ID_AWB], at, 0);
	const visp_awb d = rendered(flatFrame(kelvin), st);
	EXPECT_EQ(d.kept, d.used);
	return { kelvin, int(d.mean_rg), int(d.mean_bg) };
}

/*
 * A board calibrated from greys under the lights: black level and shading
 * from the sensor's truths (the perfect tuning), awb mode 2 on a curve
 * through the greys.
 */
ModuleStores curveStores(const std::vector<unsigned> &lights)
{
	ModuleStores st = sim::untunedStores();
	sim::perfectTuning(st, flatScene(5000), kW, kH);
	std::vector<Point> curve;
	for (unsigned k : lights)
		curve.push_back(greyOf(k, st));
	putCurve(st, curve);
	return st;
}

/* The NV12 frame's mean V (red against luma) of a flat frame under the stores. */
double meanV(const ModuleStores &st)
{
	const Bytes nv12 =
		sim::renderNv12(flatFrame(5000), Bytes(), sim::SceneSettings(), kW, kH, kBits, st);
	double sum = 0;
	for (size_t i = size_t(kW) * kH + 1; i < nv12.size(); i += 2)
		sum += nv12[i];
	return sum / (double(kW) * kH / 4);
}

TEST(AwbTables, ThePipelineShadesByTheColourTablesOfItsTemperature)
{
	ModuleStores st = colourTableStores();
	const double resting = meanV(st); /* no temperature: r's own grid, 3 */
	byHand(st, 3000);		  /* gr's grid times 1: 2 */
	const double warm = meanV(st);
	byHand(st, 6000); /* times 1.5: 3 again, b's halved */
	const double cold = meanV(st);
	EXPECT_LT(warm, resting - 5);
	EXPECT_GT(cold, warm + 5);
}

/* At a table's temperature the frame is the one of that matrix alone. */
TEST(AwbTables, ThePipelineTakesTheMatrixOfItsTemperature)
{
	ModuleStores st = withCcmTables(), plain = sim::untunedStores();
	for (unsigned k = 0; k < 9; k++)
		sim::putLe16(plain[VPIX_ID_CCM], VISP_CCM_MATRIX + 2 * k, tableCode(1, k));
	const Bytes raw = flatFrame(5000);
	auto render = [&](const ModuleStores &stores) {
		return sim::renderNv12(raw, Bytes(), sim::SceneSettings(), kW, kH, kBits, stores);
	};
	byHand(st, kTableKelvin[1]);
	EXPECT_EQ(render(st), render(plain));
	byHand(st, kTableKelvin[2]);
	EXPECT_NE(render(st), render(plain));
}

TEST(AwbCurve, EstimateLandsNearTheLightOfKnownGreys)
{
	/* The curve from greys under three lights, then under lights between them too. */
	const ModuleStores three = curveStores({ 2850, 4150, 6500 });
	const ModuleStores five = curveStores({ 2500, 3200, 4300, 5600, 7500 });
	const struct {
		const ModuleStores *stores;
		unsigned kelvin, within;
		double gainWithin; /* between points the curve is a chord of the greys' locus */
	} cases[] = {
		{ &three, 2850, 20, 0.01 }, { &three, 4150, 20, 0.01 }, { &three, 6500, 30, 0.01 },
		{ &five, 2850, 40, 0.03 },  { &five, 3700, 40, 0.03 },	{ &five, 5000, 40, 0.03 },
		{ &five, 6500, 40, 0.03 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kelvin);
		visp_awb d = rendered(flatFrame(c.kelvin), *c.stores);
		EXPECT_EQ(d.source, unsigned(VISP_AWB_ESTIMATED));
		EXPECT_NEAR(double(d.kelvin), double(c.kelvin), double(c.within));
		/* All blocks but the few a hot pixel clips. */
		EXPECT_GE(d.used, unsigned(VISP_STATS_COLS * VISP_STATS_ROWS) - 8);
		EXPECT_GE(d.kept + 8, d.used) << "all but a few a dead pixel moves off the curve";
		/* The gains make the grey grey. */
		const Point g = greyOf(c.kelvin, *c.stores);
		EXPECT_NEAR(g.rg * double(d.gain[VISP_R]) / 4096 / 1024, 1.0, c.gainWithin);
		EXPECT_NEAR(g.bg * double(d.gain[VISP_B]) / 4096 / 1024, 1.0, c.gainWithin);
	}
}

TEST(AwbCurve, BlocksOffTheCurveClippedOrDarkAreLeftOut)
{
	ModuleStores st = curveStores({ 2850, 4150, 6500 });
	const Bytes clean = flatFrame(4150);
	const visp_awb truth = rendered(clean, st);

	/* Block rows 0..5 painted yellow (b at a quarter), 6..7 clipped, 8..9 dark. */
	Bytes raw = clean;
	const unsigned bh = kH / VISP_STATS_ROWS;
	for (unsigned y = 0; y < 10 * bh; y++)
		for (unsigned x = 0; x < kW; x++) {
			const unsigned c = visp_colour_at(VISP_BAYER_RGGB, x, y);
			const unsigned v = sampleAt(raw, x, y);
			putSample(raw, x, y,
				  y < 6 * bh   ? (c == VISP_B && v > kPedestal
							  ? kPedestal + (v - kPedestal) / 4
							  : v)
				  : y < 8 * bh ? 1023
					       : kPedestal + 2);
		}
	const visp_awb d = rendered(raw, st);
	/* (a few blocks either way: those a hot or dead pixel takes off the curve) */
	EXPECT_NEAR(d.used, truth.used - 4 * VISP_STATS_COLS, 4) << "clipped and dark rows";
	EXPECT_NEAR(d.kept, d.used - 6 * VISP_STATS_COLS, 4) << "yellow rows";
	EXPECT_NEAR(double(d.kelvin), double(truth.kelvin), 20);

	/* With the bounds opened wide, the yellow rows pull the estimate away. */
	sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_BOUND_SIDE, 65535);
	const visp_awb wide = rendered(raw, st);
	EXPECT_EQ(wide.kept, d.used);
	EXPECT_LT(wide.kelvin, truth.kelvin);
	EXPECT_GT(std::abs(double(wide.kelvin) - double(truth.kelvin)), 300);

	/* A temperature range that excludes the light keeps nothing: the used blocks decide. */
	sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_BOUND_SIDE, 205);
	sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_BOUND_KELVIN, 5000);
	const visp_awb none = rendered(clean, st);
	EXPECT_EQ(none.kept, 0u);
	EXPECT_GE(none.kelvin, 4990u) << "within the bound's range";
}

} /* namespace */
