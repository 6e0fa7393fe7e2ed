// SPDX-License-Identifier: MIT
/*
 * The colour-matrix, noise and verification functions on frames of the
 * simulated camera rendered here (no board): the chart under daylight and a
 * warm light, with the pipeline's gains set to the perfect tuning the
 * sensor's truths give (sim/isp_tuning.h), or with white balance only
 * relative (green gain 1), so that the fit must find the levels too. The
 * camera is a real one's (measured spectra): no matrix is exact, so the
 * matrix must come out near the least-squares one of the best tuning, with
 * the residual the camera leaves against the references (bounds measured on
 * it), the noise model as the sensor's read noise and shot noise, and the
 * best tuned picture must verify near the camera's limit while the untuned
 * one does not.
 */
#include <Eigen/Dense>
#include <cmath>
#include <gtest/gtest.h>

#include "client/calib/colour_calibrate.h"
#include "client/calib/verify.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"

namespace
{

constexpr unsigned kW = 320, kH = 240;

class ColourCalibrate : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string error;
		auto p = tc::loadProfile(TC_SIM_PROFILE, error);
		ASSERT_TRUE(p) << error;
		profile_ = *p;
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		chart_ = { l.chart.x, l.chart.y, l.chart.x + l.chart.w, l.chart.y + l.chart.h };
		geometry_.width = kW;
		geometry_.height = kH;
		geometry_.bits = 10;
	}

	sim::SceneSettings scene(sim::SceneKind kind, unsigned kelvin, unsigned light = 1000)
	{
		sim::SceneSettings s;
		s.kind = kind;
		s.palette = spectral::blackbodyPalette(kelvin);
		s.light = light;
		return s;
	}

	std::vector<uint8_t> raw(const sim::SceneSettings &s)
	{
		sim::ModuleStores stores = sim::untunedStores();
		visp_stores view = sim::storesView(stores);
		visp_shot shot{};
		visp_shot_from_stores(view.data, view.size, 0, &shot);
		return sim::renderRaw(s, kW, kH, 10, shot);
	}

	/* The pipeline of the perfect tuning, its awb gains divided by the green one if relative.
	 */
	tc::RawPipeline perfect(const sim::SceneSettings &s, bool relative,
				sim::ModuleStores &stores)
	{
		stores = sim::untunedStores();
		sim::perfectTuning(stores, s, kW, kH);
		tc::RawPipeline p;
		std::string error;
		EXPECT_TRUE(tc::pipelineGains(&profile_, stores[VPIX_ID_LSC], stores[VPIX_ID_AWB],
					      p, error))
			<< error;
		for (int c = 0; c < 4; c++)
			p.black[c] = s.sensor.pedestal[c];
		const double g = p.awb[1];
		if (relative)
			for (double &gain : p.awb)
				gain /= g;
		return p;
	}

	tc::BoardProfile profile_;
	tc::ChartCorners chart_;
	tc::StatsRequest geometry_;
};

TEST_F(ColourCalibrate, MatrixAndLevelComeNearTheBestOnes)
{
	/* Residuals measured on the D5100 against the published references: 1.12 / 3.20,
	 * 1.99 / 6.99, 1.39 / 4.99 (the least-squares matrix alone: 1.30 / 3.23, 2.26 / 6.86,
	 * 1.62 / 4.56). */
	const struct {
		unsigned kelvin;
		bool relative;
		double mean, max;
	} cases[] = { { 6500, false, 1.25, 3.6 },
		      { 3000, true, 2.15, 7.5 },
		      { 4500, true, 1.55, 5.5 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.kelvin) + " K" + (c.relative ? ", relative wb" : ""));
		const sim::SceneSettings s = scene(sim::SceneKind::Chart, c.kelvin);
		sim::ModuleStores stores;
		const tc::RawPipeline p = perfect(s, c.relative, stores);
		tc::ChartCamera camera;
		std::string error;
		ASSERT_TRUE(tc::chartCamera(raw(s), geometry_, chart_, p, camera, error)) << error;
		tc::CcmResult r;
		ASSERT_TRUE(tc::colourMatrix(&profile_, camera, p, tc::ChartReference::Published, r,
					     error))
			<< error;

		EXPECT_EQ(r.usedCount, tc::kChartPatches);
		for (int i = 0; i < 3; i++) {
			EXPECT_DOUBLE_EQ(r.matrix[i][0] + r.matrix[i][1] + r.matrix[i][2], 1.0);
			/* Refined to the least CIEDE2000: within 0.19 of the least-squares
			 * matrix (measured). */
			for (int j = 0; j < 3; j++) {
				const size_t at = VISP_CCM_MATRIX + 2 * size_t(3 * i + j);
				const double want = int16_t(stores[VPIX_ID_CCM][at] |
							    stores[VPIX_ID_CCM][at + 1] << 8) /
						    1024.0;
				EXPECT_NEAR(r.matrix[i][j], want, 0.25) << i << "," << j;
			}
		}
		/* The grey levels bring the gains back near the best (absolute) ones: the chart's
		 * greys are not spectrally flat, 3.2% at most measured. */
		sim::ModuleStores ideal;
		const tc::RawPipeline truth = perfect(s, false, ideal);
		for (int k = 0; k < 4; k++)
			EXPECT_NEAR(r.awb[k], truth.awb[k], 0.04 * truth.awb[k]) << "gain " << k;
		EXPECT_LT(r.meanDeltaE, c.mean);
		EXPECT_LT(r.maxDeltaE, c.max);
	}
}

TEST_F(ColourCalibrate, AKnownMatrixGainAndOffsetComeBack)
{
	/* Camera colours made from the references through a known response with an offset. */
	const double want[3][3] = { { 1.50, -0.40, -0.10 },
				    { -0.25, 1.45, -0.20 },
				    { 0.05, -0.60, 1.55 } };
	const Eigen::Matrix3d m =
		(Eigen::Matrix3d() << want[0][0], want[0][1], want[0][2], want[1][0], want[1][1],
		 want[1][2], want[2][0], want[2][1], want[2][2])
			.finished();
	const Eigen::Vector3d level(1.25, 0.8, 2.0), lift(0.004, 0.001, -0.003);
	tc::RawPipeline p;
	tc::ChartCamera camera;
	for (unsigned i = 0; i < tc::kChartPatches; i++) {
		const tc::Vec3 t = tc::chartLinear(i);
		/* t = M (level c + lift) */
		const Eigen::Vector3d c =
			((m.inverse() * Eigen::Vector3d(t[0], t[1], t[2]) - lift).array() /
			 level.array())
				.matrix();
		camera[i].rgb = { c(0), c(1), c(2) };
		camera[i].clipped = false;
	}
	/*
	 * Not exact: the greys' references are a little off neutral (white 9.5
	 * is 243, 243, 242), which the per-channel grey line takes as the
	 * camera's; that leaves a few tenths of a percent.
	 */
	tc::CcmResult r;
	std::string error;
	ASSERT_TRUE(tc::colourMatrix(&profile_, camera, p, tc::ChartReference::Published, r, error))
		<< error;
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(r.matrix[i][j], want[i][j], 0.01) << i << "," << j;
		EXPECT_NEAR(r.level[size_t(i)], level(i), 0.005 * level(i));
		EXPECT_NEAR(r.lift[size_t(i)], (m * lift)(i)*4095, 3) << i;
	}
	EXPECT_NEAR(r.awb[0], 1.25, 0.005 * 1.25);
	EXPECT_NEAR(r.awb[3], 2.0, 0.005 * 2.0);
	EXPECT_LT(r.maxDeltaE, 0.5);
}

TEST_F(ColourCalibrate, ClippedPatchesAreLeftOutAndTooFewRefused)
{
	sim::SceneSettings s = scene(sim::SceneKind::Chart, 6500, 1600);
	sim::ModuleStores stores;
	const tc::RawPipeline p = perfect(s, false, stores);
	tc::ChartCamera camera;
	tc::CcmResult r;
	std::string error;
	/* 1.6 times the light: the white patch and the brightest colours clip after the gains. */
	ASSERT_TRUE(tc::chartCamera(raw(s), geometry_, chart_, p, camera, error)) << error;
	EXPECT_TRUE(camera[18].clipped);
	EXPECT_FALSE(camera[23].clipped);
	ASSERT_TRUE(tc::colourMatrix(&profile_, camera, p, tc::ChartReference::Published, r, error))
		<< error;
	EXPECT_LT(r.usedCount, tc::kChartPatches);
	EXPECT_FALSE(r.used[18]);
	EXPECT_TRUE(std::isnan(r.deltaE[18]));

	/* A dark frame: nothing lit. */
	ASSERT_TRUE(tc::chartCamera(raw(scene(sim::SceneKind::Dark, 6500)), geometry_, chart_, p,
				    camera, error));
	EXPECT_FALSE(
		tc::colourMatrix(&profile_, camera, p, tc::ChartReference::Published, r, error));
	EXPECT_NE(error.find("unclipped and lit"), std::string::npos) << error;
	/* No raw frame of the geometry. */
	EXPECT_FALSE(
		tc::chartCamera(std::vector<uint8_t>(100), geometry_, chart_, p, camera, error));
}

TEST_F(ColourCalibrate, NoiseModelIsTheSensors)
{
	/* One frame's spread within the greys: the temporal noise alone once the sensor has no
	 * fixed pattern (which takes frame pairs to tell apart). */
	sim::SceneSettings s = scene(sim::SceneKind::Chart, 6500);
	s.sensor.dsnu = s.sensor.prnu = 0;
	tc::NoiseResult n;
	std::string error;
	const double black[4] = { 64, 64, 64, 64 };
	ASSERT_TRUE(tc::chartNoise(raw(s), geometry_, chart_, black, n, error)) << error;
	ASSERT_EQ(n.greys.size(), 6u);
	/* Truth: variance = (K read_e)^2 + K signal, K the conversion gain: 1.5^2 + 0.05 S. */
	const double slope = s.sensor.conversion_gain / 65536.0;
	for (int c = 0; c < 4; c++) {
		EXPECT_NEAR(n.readNoise[c], 1.5, 0.5) << c;
		EXPECT_NEAR(n.slope[c], slope, 0.15 * slope) << c;
	}
	/* SNR falls from white to black. */
	EXPECT_GT(n.greys.front().snr[1], n.greys.back().snr[1] + 6);
	EXPECT_FALSE(tc::chartNoise(raw(scene(sim::SceneKind::Dark, 6500)), geometry_, chart_,
				    black, n, error));
}

TEST_F(ColourCalibrate, VerificationOfThePerfectAndTheUntunedPicture)
{
	const sim::SceneSettings s = scene(sim::SceneKind::Chart, 6500);
	const auto frame = raw(s);
	sim::ModuleStores tuned = sim::untunedStores();
	sim::perfectTuning(tuned, s, kW, kH);
	tc::ChartCheck good, bad;
	std::string error;
	ASSERT_TRUE(tc::verifyChart(sim::renderNv12(frame, {}, s, kW, kH, 10, tuned), kW, kH,
				    chart_, tc::ChartReference::Published, good, error))
		<< error;
	ASSERT_TRUE(tc::verifyChart(sim::renderNv12(frame, {}, s, kW, kH, 10, sim::untunedStores()),
				    kW, kH, chart_, tc::ChartReference::Published, bad, error))
		<< error;
	/* The camera's limit against the published references (measured 1.81 / 4.44); the white
	 * patch itself lies 2.8 off neutral under D65 (measured 3.18 with the noise). */
	EXPECT_LT(good.meanDeltaE, 2.0);
	EXPECT_LT(good.maxDeltaE, 4.8);
	EXPECT_LT(good.maxGreyChroma, 3.5);
	EXPECT_GT(bad.meanDeltaE, 10);
	EXPECT_GT(bad.maxGreyChroma, 5);
	EXPECT_FALSE(tc::verifyChart(std::vector<uint8_t>(10), kW, kH, chart_,
				     tc::ChartReference::Published, good, error));

	/* The marks: a patch's reference colour in its middle, its outline around. */
	std::string e;
	tc::Rgb picture =
		tc::nv12ToRgb(sim::renderNv12(frame, {}, s, kW, kH, 10, tuned), kW, kH, e);
	tc::markChart(picture, chart_, tc::ChartReference::Published);
	const tc::Region area = tc::chartPatches(chart_)[14];
	const uint8_t *mid =
		&picture.pixels[(size_t(area.y + area.height / 2) * kW + area.x + area.width / 2) *
				3];
	const uint8_t *corner = &picture.pixels[(size_t(area.y) * kW + area.x) * 3];
	EXPECT_EQ(std::vector<uint8_t>(mid, mid + 3),
		  std::vector<uint8_t>(tc::kChart[14].srgb, tc::kChart[14].srgb + 3));
	EXPECT_EQ(std::vector<uint8_t>(corner, corner + 3), std::vector<uint8_t>(3, 255));
}

TEST_F(ColourCalibrate, FlatFieldUniformity)
{
	const sim::SceneSettings s = scene(sim::SceneKind::Flat, 6500, 1000);
	const auto frame = raw(s);
	sim::ModuleStores tuned = sim::untunedStores();
	sim::perfectTuning(tuned, s, kW, kH);
	tc::FlatCheck good, bad;
	std::string error;
	ASSERT_TRUE(tc::verifyFlat(sim::renderNv12(frame, {}, s, kW, kH, 10, tuned), kW, kH, good,
				   error))
		<< error;
	ASSERT_TRUE(tc::verifyFlat(sim::renderNv12(frame, {}, s, kW, kH, 10, sim::untunedStores()),
				   kW, kH, bad, error));
	EXPECT_NEAR(good.minRatio, 1.0, 0.03);
	EXPECT_LT(good.maxColourShift, 1.5);
	EXPECT_LT(bad.minRatio, 0.8);
	EXPECT_FALSE(tc::verifyFlat(
		sim::renderNv12(raw(scene(sim::SceneKind::Dark, 6500)), {}, s, kW, kH, 10, tuned),
		kW, kH, good, error));
}

/*
 * Gains that are zero on the board: the prediction takes each channel's grey
 * level in their place (gr and gb the green level), so a camera that is the
 * chart's linear colours over per-channel levels predicts the chart.
 */
TEST_F(ColourCalibrate, ZeroBoardGainsPredictThroughEachChannelsLevel)
{
	const double level[3] = { 2, 1.5, 1.2 };
	tc::ChartCamera camera;
	for (unsigned i = 0; i < tc::kChartPatches; i++)
		for (int c = 0; c < 3; c++)
			camera[i].rgb[c] = tc::chartLinear(i)[c] / level[c];
	tc::RawPipeline p;
	std::fill(std::begin(p.awb), std::end(p.awb), 0.0);
	tc::CcmResult r;
	std::string error;
	ASSERT_TRUE(tc::colourMatrix(&profile_, camera, p, tc::ChartReference::Published, r, error))
		<< error;
	for (int c = 0; c < 3; c++)
		EXPECT_NEAR(r.level[c], level[c], 1e-6) << c;
	EXPECT_LT(r.maxDeltaE, 1) << tc::ccmText(r);
}

/*
 * The sRGB curve over a gamma curve field: each point the value of its
 * nearest code (steps of 1 / 2^q for a field with fraction bits), the last
 * one the field's top; a field of one point is no curve.
 */
TEST(SrgbGamma, PointsAreTheFieldsCodesUpToItsTop)
{
	const struct {
		const char *field;
		unsigned points;
		double step;
	} cases[] = {
		{ "u16[1024] @2 curve range=0..4095", 1024, 1 },
		{ "u16[9] @2 curve Q4 raw=0..4095", 9, 1 / 16.0 },
		{ "u16[1] @2 curve range=0..4095", 1, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.field);
		std::string error;
		auto p = tc::parseProfile(std::string("module gamma 2052\nfield gamma curve ") +
						  c.field + "\n",
					  "t", error);
		ASSERT_TRUE(p) << error;
		std::vector<tc::Calibration> found;
		if (c.points < 2) {
			EXPECT_FALSE(tc::srgbGamma(&*p, found, error));
			EXPECT_NE(error.find("two at least"), std::string::npos) << error;
			continue;
		}
		ASSERT_TRUE(tc::srgbGamma(&*p, found, error)) << error;
		ASSERT_EQ(found.size(), 2u);
		const std::vector<double> &v = found[1].values;
		ASSERT_EQ(v.size(), c.points);
		const double top = 4095 * c.step;
		EXPECT_EQ(v.front(), 0);
		EXPECT_EQ(v.back(), top);
		for (unsigned i = 0; i < c.points; i++) {
			const double exact = tc::srgbEncode(i / double(c.points - 1)) / 255 * top;
			EXPECT_EQ(v[i] / c.step, std::round(v[i] / c.step)) << i;
			EXPECT_LE(std::fabs(v[i] - exact), c.step / 2 + 1e-9) << i;
		}
	}
}

} /* namespace */
