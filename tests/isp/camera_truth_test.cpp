/* SPDX-License-Identifier: MIT */
/*
 * The simulated camera against truths worked out here, not by the code
 * under test: a patch's raw mean is the spectral integral of the measured
 * data (read from the CSV files and summed in this file) under two lights;
 * the photon-transfer truths come back from frame pairs as a
 * characterisation would measure them; and a frame made in bands on many
 * threads is the frame made on one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "sim/isp_tuning.h"
#include "sim/spectral/measured_data.h"
#include "sim/spectral/palette.h"
#include "sim/spectral/table.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using sim::SceneKind;
using sim::SceneSettings;

constexpr unsigned kBits = 10;

visp_shot shotAt(uint32_t gain = 256, uint32_t index = 0)
{
	visp_shot shot{};
	shot.exposure_us = 10000;
	shot.gain = gain;
	shot.divisor = 1;
	shot.index = index;
	return shot;
}

unsigned sample(const Bytes &f, unsigned w, unsigned x, unsigned y)
{
	const size_t i = (size_t(y) * w + x) * 2;
	return f[i] | f[i + 1] << 8;
}

/* The samples of one Bayer colour (RGGB) in a rectangle. */
std::vector<double> samples(const Bytes &f, unsigned w, const visp_rect &r, unsigned colour)
{
	std::vector<double> out;
	for (unsigned y = r.y; y < r.y + r.h; y++)
		for (unsigned x = r.x; x < r.x + r.w; x++)
			if (visp_colour_at(VISP_BAYER_RGGB, x, y) == colour)
				out.push_back(sample(f, w, x, y));
	return out;
}

double mean(const std::vector<double> &v)
{
	double s = 0;
	for (double x : v)
		s += x;
	return s / double(v.size());
}

double variance(const std::vector<double> &v)
{
	const double m = mean(v);
	double s = 0;
	for (double x : v)
		s += (x - m) * (x - m);
	return s / double(v.size() - 1);
}

std::vector<double> combine(const std::vector<double> &a, const std::vector<double> &b, double sign)
{
	std::vector<double> out(a.size());
	for (size_t i = 0; i < a.size(); i++)
		out[i] = sign > 0 ? (a[i] + b[i]) / 2 : a[i] - b[i];
	return out;
}

spectral::Table table(const std::string &file)
{
	spectral::Table t;
	std::string error;
	EXPECT_TRUE(
		spectral::readTable(std::string(spectral::defaultDataDir()) + "/" + file, t, error))
		<< error;
	return t;
}

/* Column c of t at nm: linear between rows, its end value beyond them (a reflectance). */
double at(const spectral::Table &t, unsigned c, double nm)
{
	if (nm <= t.nm.front())
		return t.columns[c].front();
	for (size_t i = 1; i < t.nm.size(); i++)
		if (nm <= t.nm[i]) {
			const double f = (nm - t.nm[i - 1]) / (t.nm[i] - t.nm[i - 1]);
			return t.columns[c][i - 1] + f * (t.columns[c][i] - t.columns[c][i - 1]);
		}
	return t.columns[c].back();
}

/*
 * A patch's mean in each raw colour at the frame's centre, without lens
 * fall-off, is pedestal + range * (its response / the flat white's green),
 * the responses the sum over the camera's wavelengths of sensitivity x light
 * x reflectance; within the mean's noise (its standard error four times) and
 * half a DN of the renderer's integers.
 */
TEST(CameraTruth, PatchMeansAreTheSpectralIntegralUnderTwoLights)
{
	const spectral::Table camera = table("camera_nikon_d5100_npl.csv");
	const spectral::Table lights = table("illuminants_cie.csv");
	const spectral::Table chart = table("colorchecker24_babelcolor_average.csv");
	ASSERT_EQ(camera.names.size(), 3u);
	constexpr unsigned w = 1280, h = 960;
	visp_layout layout;
	visp_scene_layout(w, h, &layout);
	for (const char *light : { "D65", "A" }) {
		const int l = lights.column(light);
		ASSERT_GE(l, 0) << light;
		SceneSettings s;
		s.kind = SceneKind::Chart;
		s.palette = spectral::namedPalette(light);
		std::fill(std::begin(s.sensor.vignette), std::end(s.sensor.vignette), 0u);
		s.sensor.defects = 0;
		const Bytes f = sim::renderRaw(s, w, h, kBits, shotAt());
		ASSERT_EQ(f.size(), size_t(w) * h * 2);
		for (const char *patch : { "red", "cyan" }) {
			SCOPED_TRACE(std::string(light) + ", " + patch);
			const int p = chart.column(patch);
			ASSERT_GE(p, 0);
			double response[3] = { 0, 0, 0 }, white = 0;
			for (size_t i = 0; i < camera.nm.size(); i++) {
				const double nm = camera.nm[i];
				const double power = at(lights, unsigned(l), nm);
				for (unsigned c = 0; c < 3; c++)
					response[c] += camera.columns[c][i] * power *
						       at(chart, unsigned(p), nm);
				white += camera.columns[1][i] * power;
			}
			const visp_rect &r = layout.patch[p];
			const visp_rect crop = { r.x + r.w / 4, r.y + r.h / 4, r.w / 2, r.h / 2 };
			const unsigned colours[3] = { VISP_R, VISP_GR, VISP_B };
			for (unsigned c = 0; c < 3; c++) {
				const std::vector<double> v = samples(f, w, crop, colours[c]);
				const double expected = 64 + (1023 - 64) * response[c] / white;
				const double noise = 4 * std::sqrt(variance(v) / double(v.size()));
				EXPECT_NEAR(mean(v), expected, noise + 0.5) << "channel " << c;
			}
		}
	}
}

/*
 * Photon transfer as a characterisation measures it: the temporal variance
 * of a flat frame (half its difference from a second frame of other noise
 * and the same fixed pattern) grows with the signal by K g, a dark pair's is
 * the read noise; the fixed pattern is what is left of the pair's mean
 * (DSNU dark, PRNU on the flat). Rounding to whole DN adds 1/12 DN^2 to each
 * frame's variance. Two settings of the truths, the second at twice the
 * analogue gain.
 */
TEST(CameraTruth, PhotonTransferTruthsComeBackFromFramePairs)
{
	const struct {
		double k, readE, fullWell, dsnu, prnu;
		uint32_t gain, light;
	} cases[] = {
		{ 0.05, 30, 20000, 0.5, 0.01, 256, 500 },
		{ 0.2, 6, 5000, 1.5, 0.02, 512, 200 },
	};
	constexpr unsigned w = 640, h = 480;
	const visp_rect all = { 0, 0, w, h };
	for (const auto &c : cases) {
		SCOPED_TRACE("K " + std::to_string(c.k));
		SceneSettings s;
		s.kind = SceneKind::Flat;
		s.light = c.light;
		s.sensor.conversion_gain = uint32_t(std::lround(c.k * 65536));
		s.sensor.read_noise_e = uint32_t(std::lround(c.readE * 16));
		s.sensor.full_well = uint32_t(c.fullWell);
		s.sensor.dsnu = uint32_t(std::lround(c.dsnu * 16));
		s.sensor.prnu = uint32_t(std::lround(c.prnu * 65536));
		std::fill(std::begin(s.sensor.vignette), std::end(s.sensor.vignette), 0u);
		s.sensor.defects = 0;
		SceneSettings dark = s;
		dark.kind = SceneKind::Dark;
		auto pair = [&](const SceneSettings &scene, std::vector<double> &a,
				std::vector<double> &b) {
			a = samples(sim::renderRaw(scene, w, h, kBits, shotAt(c.gain, 0)), w, all,
				    VISP_GR);
			b = samples(sim::renderRaw(scene, w, h, kBits, shotAt(c.gain, 1)), w, all,
				    VISP_GR);
		};
		std::vector<double> fa, fb, da, db;
		pair(s, fa, fb);
		pair(dark, da, db);
		const double flatVar = variance(combine(fa, fb, -1)) / 2 - 1.0 / 12;
		const double darkVar = variance(combine(da, db, -1)) / 2 - 1.0 / 12;
		const double signal = mean(combine(fa, fb, 1)) - mean(combine(da, db, 1));
		const double g = c.gain / 256.0;
		const double k = (flatVar - darkVar) / signal / g;
		EXPECT_NEAR(k, c.k, 0.02 * c.k);
		EXPECT_NEAR(std::sqrt(darkVar) / (k * g), c.readE, 0.03 * c.readE);
		EXPECT_LT(signal, c.k * g * c.fullWell) << "below the full well";

		const double dsnu2 = variance(combine(da, db, 1)) - (darkVar + 1.0 / 12) / 2;
		const double prnu2 =
			variance(combine(fa, fb, 1)) - (flatVar + 1.0 / 12) / 2 - dsnu2;
		EXPECT_NEAR(std::sqrt(dsnu2), c.dsnu, 0.1 * c.dsnu);
		EXPECT_NEAR(std::sqrt(prnu2) / signal, c.prnu, 0.1 * c.prnu);
	}
}

/* The full well clips the signal, in electrons: at K g full_well DN above the pedestal. */
TEST(CameraTruth, TheFullWellClipsTheSignal)
{
	SceneSettings s;
	s.kind = SceneKind::Flat;
	s.light = 4000; /* far past the range */
	s.sensor.conversion_gain = 1 << 16;
	s.sensor.read_noise_e = 0;
	s.sensor.full_well = 300;
	s.sensor.dsnu = s.sensor.prnu = 0;
	s.sensor.defects = 0;
	const std::vector<double> v =
		samples(sim::renderRaw(s, 64, 48, kBits, shotAt()), 64, { 0, 0, 64, 48 }, VISP_B);
	EXPECT_NEAR(mean(v), 64 + 300, 4 * std::sqrt(variance(v) / double(v.size())));
}

/* Bands on several threads give the frame one thread makes, in odd sizes and a placed chart. */
TEST(CameraTruth, BandsOnManyThreadsGiveTheSameBytes)
{
	SceneSettings s;
	s.kind = SceneKind::Chart;
	s.palette = spectral::namedPalette("FL11");
	s.chart = { 1, 30000, 34000, 3000, 70, 300 };
	for (const auto &size :
	     { std::array<unsigned, 2>{ 642, 483 }, { 1920, 1080 }, { 33, 17 } }) {
		SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
		const Bytes one = sim::renderRaw(s, size[0], size[1], kBits, shotAt(), 1);
		ASSERT_EQ(one.size(), size_t(size[0]) * size[1] * 2);
		for (unsigned threads : { 2u, 7u, 0u })
			EXPECT_TRUE(sim::renderRaw(s, size[0], size[1], kBits, shotAt(), threads) ==
				    one)
				<< threads << " threads";
	}
}

} /* namespace */
