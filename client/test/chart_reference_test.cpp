// SPDX-License-Identifier: MIT
/*
 * The chart's references and the measured 3x3 limit: the committed table
 * is what the spectra give (to its printed digits); verify judges a picture
 * by the references asked for (the published values' own picture has no
 * error against them, and the figures of docs/colour-limits.md against the
 * measured ones); the limit measured from a chart of known camera colours
 * is the fits' own, whatever the channels' gains, with clipped patches left
 * out and too few refused.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/calib/chart_limit.h"
#include "client/calib/chart_reference.h"
#include "client/calib/verify.h"
#include "client/test/chart_under_light.h"

namespace
{

spectral::SpectralData load()
{
	spectral::SpectralData data;
	std::string error;
	EXPECT_TRUE(spectral::loadSpectralData(spectral::defaultDataDir(), spectral::Grid(), data,
					       error))
		<< error;
	return data;
}

TEST(ChartReference, TheCommittedTableIsWhatTheSpectraGive)
{
	const std::vector<spectral::Reference> refs = spectral::chartReferences(load());
	ASSERT_EQ(refs.size(), tc::kChartPatches);
	/* Half a unit of the last digit written, and a little for the decimal rounding. */
	for (unsigned i = 0; i < tc::kChartPatches; i++)
		for (unsigned k = 0; k < 3; k++) {
			const tc::MeasuredPatch &m = tc::kChartMeasured[i];
			EXPECT_NEAR(m.xyz[k], refs[i].xyz[k], 0.51e-7) << tc::kChart[i].name;
			EXPECT_NEAR(m.lab[k], refs[i].lab[k], 0.51e-4) << tc::kChart[i].name;
			EXPECT_NEAR(m.srgb[k], refs[i].srgb[k], 0.51e-3) << tc::kChart[i].name;
		}
}

/* picture.cpp's decoding of one studio-range BT.601 code. */
tc::Vec3 decoded(int y, int u, int v)
{
	auto clamp8 = [](int x) { return double(std::clamp(x, 0, 255)); };
	const int Y = y - 16, U = u - 128, V = v - 128;
	return { clamp8((298 * Y + 409 * V + 128) >> 8),
		 clamp8((298 * Y - 100 * U - 208 * V + 128) >> 8),
		 clamp8((298 * Y + 516 * U + 128) >> 8) };
}

/* The code that decodes nearest to rgb (searched about the BT.601 values). */
std::array<int, 3> nearestCode(const tc::Vec3 &rgb)
{
	const double y0 = 16 + (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) * 219 / 255;
	const double u0 = 128 + (rgb[2] - (y0 - 16) * 255 / 219) * 0.564 * 224 / 255;
	const double v0 = 128 + (rgb[0] - (y0 - 16) * 255 / 219) * 0.713 * 224 / 255;
	std::array<int, 3> best{};
	double bestError = 1e30;
	for (int y = int(y0) - 3; y <= int(y0) + 3; y++)
		for (int u = int(u0) - 4; u <= int(u0) + 4; u++)
			for (int v = int(v0) - 4; v <= int(v0) + 4; v++) {
				const tc::Vec3 got = decoded(y, u, v);
				double e = 0;
				for (unsigned k = 0; k < 3; k++)
					e += (got[k] - rgb[k]) * (got[k] - rgb[k]);
				if (e < bestError) {
					bestError = e;
					best = { std::clamp(y, 0, 255), std::clamp(u, 0, 255),
						 std::clamp(v, 0, 255) };
				}
			}
	return best;
}

/*
 * An NV12 frame of the chart filling it, each patch's measured area of
 * 2 x 2 blocks whose codes carry their rounding on to the next (error
 * diffusion), so that the area's mean is srgb(i) but for a fraction of a
 * code: the 8-bit codes alone would leave up to 0.7 CIEDE2000.
 */
template <typename Srgb>
std::vector<uint8_t> chartPicture(unsigned w, unsigned h, Srgb srgb)
{
	std::vector<uint8_t> frame(size_t(w) * h * 3 / 2, 128);
	const auto patches = tc::chartPatches(tc::ChartCorners{ 0, 0, w, h });
	for (unsigned i = 0; i < tc::kChartPatches; i++) {
		const tc::Vec3 want = srgb(i);
		tc::Vec3 carry{};
		const tc::Region &r = patches[i];
		for (unsigned y = r.y & ~1u; y < r.y + r.height; y += 2)
			for (unsigned x = r.x & ~1u; x < r.x + r.width; x += 2) {
				tc::Vec3 aim;
				for (unsigned k = 0; k < 3; k++)
					aim[k] = want[k] + carry[k];
				const std::array<int, 3> code = nearestCode(aim);
				const tc::Vec3 got = decoded(code[0], code[1], code[2]);
				for (unsigned k = 0; k < 3; k++)
					carry[k] = aim[k] - got[k];
				for (unsigned dy = 0; dy < 2; dy++)
					for (unsigned dx = 0; dx < 2; dx++)
						frame[size_t(y + dy) * w + x + dx] =
							uint8_t(code[0]);
				const size_t uv = size_t(w) * h + size_t(y / 2) * w + x;
				frame[uv] = uint8_t(code[1]);
				frame[uv + 1] = uint8_t(code[2]);
			}
	}
	return frame;
}

TEST(ChartReference, VerifyJudgesByTheReferencesAsked)
{
	constexpr unsigned kW = 240, kH = 160;
	const tc::ChartCorners chart{ 0, 0, kW, kH };
	const auto published = chartPicture(kW, kH, [](unsigned i) {
		return tc::referenceSrgb(i, tc::ChartReference::Published);
	});
	tc::ChartCheck check;
	std::string error;
	/* The published values' picture: no error but its 8-bit codes' against them. */
	ASSERT_TRUE(tc::verifyChart(published, kW, kH, chart, tc::ChartReference::Published, check,
				    error))
		<< error;
	EXPECT_LT(check.meanDeltaE, 0.01);
	EXPECT_LT(check.maxDeltaE, 0.05);
	/* Against the measured ones: the distance of the two (mean 1.28, max 2.64). */
	ASSERT_TRUE(tc::verifyChart(published, kW, kH, chart, tc::ChartReference::Measured, check,
				    error))
		<< error;
	EXPECT_NEAR(check.meanDeltaE, 1.28, 0.01);
	EXPECT_NEAR(check.maxDeltaE, 2.64, 0.02);
	EXPECT_EQ(check.reference, tc::ChartReference::Measured);
	/* And the measured references' own picture is theirs, but for the cyan sRGB cannot show. */
	const auto measured = chartPicture(kW, kH, [](unsigned i) {
		return tc::referenceSrgb(i, tc::ChartReference::Measured);
	});
	ASSERT_TRUE(tc::verifyChart(measured, kW, kH, chart, tc::ChartReference::Measured, check,
				    error))
		<< error;
	for (unsigned i = 0; i < tc::kChartPatches; i++)
		if (i == 17) /* cyan: its red below 0 in sRGB, clipped in the picture */
			EXPECT_GT(check.patches[i].deltaE, 1.0);
		else
			EXPECT_LT(check.patches[i].deltaE, 0.05) << tc::kChart[i].name;
}

/* The chart of a camera under a light as chartCamera gives it: its raw colours at an exposure. */
tc::ChartCamera cameraChart(const calib_test::Scene &s, double exposure)
{
	tc::ChartCamera camera;
	for (unsigned i = 0; i < tc::kChartPatches; i++)
		for (unsigned k = 0; k < 3; k++)
			camera[i].rgb[k] = s.raw[i][k] * exposure;
	return camera;
}

TEST(ChartLimit, TheMeasuredLimitIsTheFitsOfTheCamerasColours)
{
	const calib_test::SpectralCamera d5100("D5100");
	const spectral::SpectralData data = load();
	std::vector<tc::Vec3> xyz;
	for (const spectral::Reference &r : spectral::chartReferences(data))
		xyz.push_back(r.xyz);
	for (const char *light : { "A", "FL11", "D65" }) {
		SCOPED_TRACE(light);
		const calib_test::Scene s = d5100.scene(light);
		/* Unbalanced and at an exposure of its own: the limit takes any channel gains. */
		const double top = std::max({ s.raw[18][0], s.raw[18][1], s.raw[18][2] });
		tc::ChartCamera camera = cameraChart(s, 0.8 / top);
		tc::ChartLimit limit;
		std::string error;
		ASSERT_TRUE(tc::chartLimit(camera, tc::ChartReference::Measured, limit, error))
			<< error;
		const tc::Limit truth =
			tc::colourLimit({ s.balanced.begin(), s.balanced.end() }, xyz);
		EXPECT_EQ(limit.patches, tc::kChartPatches);
		EXPECT_NEAR(limit.fits.leastSquares.mean, truth.leastSquares.mean, 1e-3);
		EXPECT_NEAR(limit.fits.leastSquares.max, truth.leastSquares.max, 1e-3);
		EXPECT_NEAR(limit.fits.deltaE.mean, truth.deltaE.mean, 0.01);
		EXPECT_NEAR(limit.fits.deltaE.max, truth.deltaE.max, 0.1);

		/* A clipped patch is left out: the fits of the other 23. */
		camera[15].clipped = true;
		ASSERT_TRUE(tc::chartLimit(camera, tc::ChartReference::Measured, limit, error))
			<< error;
		std::vector<tc::Vec3> rgb(s.balanced.begin(), s.balanced.end()), target = xyz;
		rgb.erase(rgb.begin() + 15);
		target.erase(target.begin() + 15);
		EXPECT_EQ(limit.patches, tc::kChartPatches - 1);
		EXPECT_NEAR(limit.fits.leastSquares.mean, tc::fitLeastSquares(rgb, target).mean,
			    1e-3);
	}
	/* Too few greys lit (all but one too dark), or too few patches unclipped: refused. */
	const calib_test::Scene s = d5100.scene("D65");
	tc::ChartCamera dark = cameraChart(s, 1e-4 / s.raw[23][1]);
	dark[18].rgb = { 0.5, 0.5, 0.5 };
	tc::ChartLimit limit;
	std::string error;
	EXPECT_FALSE(tc::chartLimit(dark, tc::ChartReference::Measured, limit, error));
	tc::ChartCamera clipped = cameraChart(s, 0.5);
	for (unsigned i = 0; i < 17; i++)
		clipped[i].clipped = true;
	EXPECT_FALSE(tc::chartLimit(clipped, tc::ChartReference::Measured, limit, error));
	EXPECT_NE(error.find("only 7 of the chart's patches (6 grey)"), std::string::npos) << error;
}

} /* namespace */
